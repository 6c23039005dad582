/* Compiles the filter's public header as C and links a C program against libdezfilter.so and the host
 * utility library: the records have the layout a C host sees, and every name links unmangled.
 * Exits 0 when every check holds, 1 after printing the ones that failed. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "filter/DezFilter.h"

_Static_assert(sizeof(FieldInfo) == 68, "FieldInfo is 68 bytes");
_Static_assert(offsetof(FieldInfo, infoSize) == 0, "infoSize at 0");
_Static_assert(offsetof(FieldInfo, fieldWidth) == 4, "fieldWidth at 4");
_Static_assert(offsetof(FieldInfo, fieldName) == 8, "fieldName at 8");
_Static_assert(sizeof(((FieldInfo *)0)->fieldName) == 40, "fieldName holds 40 bytes");
_Static_assert(offsetof(FieldInfo, valueForm) == 48, "valueForm at 48");
_Static_assert(offsetof(FieldInfo, numberMode) == 52, "numberMode at 52");
_Static_assert(offsetof(FieldInfo, numberMark) == 56, "numberMark at 56");
_Static_assert(offsetof(FieldInfo, precision) == 60, "precision at 60");
_Static_assert(offsetof(FieldInfo, displayCode) == 64, "displayCode at 64");

_Static_assert(offsetof(FilterInfo, formatNumber) == 0, "formatNumber at 0");
_Static_assert(offsetof(FilterInfo, formatFlags) == 4, "formatFlags at 4");
_Static_assert(offsetof(FilterInfo, formatName) == 24, "formatName at 24");
_Static_assert(sizeof(((FilterInfo *)0)->formatName) == 13, "formatName holds 13 bytes");

_Static_assert(sizeof(HostFile) == 72, "nine operation pointers");
_Static_assert(offsetof(HostFile, close) == 0, "close first");
_Static_assert(offsetof(HostFile, read) == 8, "read second");
_Static_assert(offsetof(HostFile, reserved) == 16, "the third operation is reserved");
_Static_assert(offsetof(HostFile, seek) == 24, "seek fourth");
_Static_assert(offsetof(HostFile, tell) == 32, "tell fifth");
_Static_assert(offsetof(HostFile, getInfo) == 40, "getInfo sixth");
_Static_assert(offsetof(HostFile, open) == 48, "open seventh");
_Static_assert(offsetof(HostFile, seek64) == 56, "seek64 eighth");
_Static_assert(offsetof(HostFile, tell64) == 64, "tell64 ninth");
_Static_assert(sizeof(HostOpenRelative) == 16, "two pointers");
_Static_assert(offsetof(HostOpenRelative, name) == 8, "name after base");

_Static_assert(DEZ_OUT_BREAK == 5 && DEZ_OUT_CELL == 9 && DEZ_OUT_FIELD_DEFS_BEGIN == 13, "routine ids");
_Static_assert(DEZ_OUT_FIELD_DEF == 15 && DEZ_OUT_FIELD_DEFS_END == 17, "routine ids");
_Static_assert(DEZ_OUT_SECTION_KIND == 18 && DEZ_OUT_SECTION_PARAM == 99, "routine ids");
_Static_assert(sizeof(VwDezId) == 360, "the identity record is 360 bytes");

/* A host's output routine, defined against the header's function type; never called here. */
static int32_t HostBreak(int32_t kind, uint32_t position, void *u1, void *u2) {
  (void)kind;
  (void)position;
  (void)u1;
  (void)u2;
  return 1;
}
static OutBreakFn *const kHostBreak = HostBreak;

/* ISO C has no cast between object and function pointers; the table holds the bits of one. */
static int EntryIs(void *const *table, int n, int32_t (*entryPoint)(void *, uint32_t)) {
  int32_t (*entry)(void *, uint32_t);
  memcpy(&entry, &table[n], sizeof entry);
  return entry == entryPoint;
}

static int failures;
#define CHECK(condition)                                          \
  do {                                                            \
    if (!(condition)) {                                           \
      fprintf(stderr, "c_header_test: failed: %s\n", #condition); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

int main(void) {
  uint8_t answer[16];
  memset(answer, 0xAA, sizeof answer);
  CHECK(VwGetInfo(answer, DEZ_INFO_FILTER_ID) == 1);
  CHECK(answer[0] == 0xB5 && answer[1] == 0x04 && answer[2] == 0xAA && DEZ_FILTER_ID == 0x04B5);

  void *table[DEZ_RTN_ENTRIES + 4];
  memset(table, 0, sizeof table);
  VwGetRtns(table, DEZ_RTN_VERSION);
  CHECK(EntryIs(table, DEZ_RTN_GET_INFO, VwGetInfo));
  CHECK(table[15] == NULL && table[DEZ_RTN_ENTRIES - 2] == NULL);

  CHECK(VwDezId[2] == DEZ_FORMAT_NUMBER && strcmp((const char *)VwDezId + 3, "DataEase 4.x") == 0);
  CHECK(version[0] == '\0' && strcmp(version + 1, "ZEB_VER=8.5.4.7.1808200001") == 0);

  /* The host utility functions are the host library's; the filter finds the same ones. */
  void *handle = SYSNativeAlloc(16);
  CHECK(handle != NULL && SYSNativeLock(handle) != NULL);
  SYSNativeUnlock(handle);
  SYSNativeFree(handle);

  FilterProc *proc = VwAllocProc();
  CHECK(proc != NULL);
  if (proc != NULL) {
    /* OutBreak's slot is 10, at byte 3232 + 8 * 10 of the block. */
    OutRoutine slot;
    VwSetSoRtn(DEZ_OUT_BREAK, (OutRoutine)kHostBreak, proc);
    memcpy(&slot, (const unsigned char *)proc + 3232 + 8 * 10, sizeof slot);
    CHECK(slot == (OutRoutine)kHostBreak);
    VwSetSoRtn(DEZ_OUT_BREAK, NULL, proc);
    memcpy(&slot, (const unsigned char *)proc + 3232 + 8 * 10, sizeof slot);
    CHECK(slot == SODummy);
    VwFreeProc(proc);
  }
  return failures == 0 ? 0 : 1;
}
