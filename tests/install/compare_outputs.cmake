# Runs EXPECTED and ACTUAL (each a ;-list: a program and its arguments) and fails unless both succeed
# with the same standard output.
#   cmake -DEXPECTED="dez;export;T.DBD" -DACTUAL="print_csv;T.DBD" -P compare_outputs.cmake
execute_process(COMMAND ${EXPECTED} OUTPUT_VARIABLE want RESULT_VARIABLE wantStatus)
execute_process(COMMAND ${ACTUAL} OUTPUT_VARIABLE got RESULT_VARIABLE gotStatus)
if(NOT wantStatus EQUAL 0 OR NOT gotStatus EQUAL 0)
  message(FATAL_ERROR "exit statuses: ${wantStatus} (${EXPECTED}) and ${gotStatus} (${ACTUAL})")
endif()
if(want STREQUAL "")
  message(FATAL_ERROR "no output from ${EXPECTED}")
endif()
if(NOT want STREQUAL got)
  message(FATAL_ERROR "outputs differ\n--- ${EXPECTED}\n${want}\n--- ${ACTUAL}\n${got}")
endif()
