# Regenerates the sample table and application into WORK and compares it byte for byte with the committed EXAMPLES.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${GENERATOR} ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_customer failed: ${rc}")
endif()
foreach(name CUSTOMER.DBD CUSTOMER.DBM APP/CUSTOMER.DBD APP/CUSTOMER.DBM APP/PRODUCT.DBD APP/PRODUCT.DBM
             APP/ORDERS.DBD APP/ORDERS.DBM)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${name} ${EXAMPLES}/${name} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "examples/${name} is not what make_customer writes; run: make_customer examples")
  endif()
endforeach()
