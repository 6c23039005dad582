/* DezFilter.h: the binary interface of libdezfilter.so, the DataEase 4.x table import filter.
 * Hosts compile against these declarations; every width and argument order is fixed
 * (x86-64 Linux, LP64, little-endian). The filter exports the entry points and the two data
 * objects; the host defines the six utility functions and the output routines. */
#ifndef DEZ_FILTER_DEZFILTER_H
#define DEZ_FILTER_DEZFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FilterProc FilterProc; /* 4448 bytes of host native memory, owned by the filter */
typedef struct BufStream BufStream;   /* opaque to the host */
typedef void (*OutRoutine)(void);     /* generic slot type; called with the argument list of its id */

typedef struct HostFile HostFile;
struct HostFile { /* a host may embed this as the FIRST member of a bigger object */
  int32_t (*close)(HostFile *self);
  int32_t (*read)(HostFile *self, void *buf, uint32_t size, uint32_t *count);
  void *reserved; /* third operation: never called */
  int32_t (*seek)(HostFile *self, int32_t origin, uint32_t offset);
  int32_t (*tell)(HostFile *self, uint32_t *pos);
  int32_t (*getInfo)(HostFile *self, int32_t id, void *answer);
  int32_t (*open)(HostFile **out, int32_t kind, const void *request, int32_t flags);
  int32_t (*seek64)(HostFile *self, int32_t origin, int64_t offset); /* may be NULL */
  int32_t (*tell64)(HostFile *self, int64_t *pos);                   /* may be NULL */
};

/* kind 9 request of open; a kind 1 request is a const char * path.
 * An open fails when it returns nonzero or when *out is all ones, (HostFile *)-1. */
typedef struct {
  HostFile *base;
  const void *name;
} HostOpenRelative;

enum {
  DEZ_OPEN_PATH = 1,          /* open kind; request: 8-bit path name */
  DEZ_OPEN_RELATIVE = 9,      /* open kind; request: HostOpenRelative */
  DEZ_OPEN_FLAGS = 1,         /* the flags of every open the filter asks for */
  DEZ_INFO_WIDE_NAME = 14,    /* getInfo: u32 answer DEZ_WIDE_NAME_ANSWER when a kind 9 open wants a 16-bit name */
  DEZ_WIDE_NAME_ANSWER = 4,   /* getInfo 14's answer that asks for a 16-bit name */
  DEZ_INFO_SEEK64 = 24,       /* getInfo: result 0 when seek64 and tell64 may be used */
  DEZ_OPTION_BUFFER_KIB = 112 /* UTGetGlobalOption: stream buffer size in KiB */
};

/* Host utility functions: defined by the host, imported by the filter. */
void *SYSNativeAlloc(uint32_t size); /* handle, NULL when out of memory */
void *SYSNativeLock(void *handle);   /* address of the block */
int32_t SYSNativeUnlock(void *handle);
int32_t SYSNativeFree(void *handle);
int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *size);
int32_t UTwsstrcpy(uint16_t *dst, const char *src);

/* The routine table that VwGetRtns fills: one pointer per entry, by index. */
enum {
  DEZ_RTN_STREAM_OPEN = 0,
  DEZ_RTN_STREAM_SECTION = 1,
  DEZ_RTN_STREAM_READ = 2,
  DEZ_RTN_STREAM_TELL = 3,
  DEZ_RTN_STREAM_SEEK = 4,
  DEZ_RTN_GET_INFO = 5,
  DEZ_RTN_GET_DATA = 6,
  DEZ_RTN_SET_DATA = 7,
  DEZ_RTN_LOCAL_UP = 8,
  DEZ_RTN_LOCAL_DOWN = 9,
  DEZ_RTN_ALLOC_PROC = 10,
  DEZ_RTN_FREE_PROC = 11,
  DEZ_RTN_SET_USER = 12,
  DEZ_RTN_SET_SO_RTN = 13,
  DEZ_RTN_STREAM_CLOSE = 14, /* entries 15 and 16 are null */
  DEZ_RTN_STREAM_READ_RECORD = 17,
  DEZ_RTN_DO_SPECIAL = 18,         /* written from table version DEZ_RTN_VERSION_DO_SPECIAL on */
  DEZ_RTN_ENTRIES = 36,            /* room a host's table needs: entries 34 and 35 are written at any version */
  DEZ_RTN_VERSION_DO_SPECIAL = 19, /* table versions from 19 on get VwDoSpecial in entry 18 */
  DEZ_RTN_VERSION_NULL_19 = 23,    /* from 23 on, entries 19 to 22 are set to null */
  DEZ_RTN_VERSION_NULL_23 = 30,    /* from 30 on, entries 23 to 33 are set to null: the whole table is written */
  DEZ_RTN_VERSION = 30             /* the version a host asks for to have every entry written */
};

/* VwGetInfo ids and their answers; ids 3 to 6, 10, 11 and 13 carry fixed answers whose meaning is
 * the host's. Ids 0 and above DEZ_INFO_LAST are not answered. */
enum {
  DEZ_INFO_SAVE_AREA_SIZE = 1, /* 16-bit 8: the bytes VwGetData and VwSetData copy */
  DEZ_INFO_STATE_SIZE = 2,     /* 16-bit 3232: the filter's private state at the start of a FilterProc */
  DEZ_INFO_FILTER_ID = 7,      /* 16-bit filter id, DEZ_FILTER_ID, as VwDezId holds it */
  DEZ_INFO_BUILD_DATE = 8,     /* 12 bytes: "Mmm dd yyyy" and a NUL */
  DEZ_INFO_BUILD_TIME = 9,     /* 9 bytes: "hh:mm:ss" and a NUL */
  DEZ_INFO_BYTE_ORDER = 12,    /* 32-bit DEZ_BYTE_ORDER_MARK, written in the machine's byte order */
  DEZ_INFO_LAST = 13,          /* the highest id answered */
  DEZ_INFO_ANSWER_MAX = 12     /* bytes an answer buffer must hold (the build date) */
};
#define DEZ_BYTE_ORDER_MARK 0x12345678u

/* The module's identity, in VwDezId and in the FilterInfo that VwStreamOpen fills. */
enum {
  DEZ_FILTER_ID = 1205,    /* VwDezId bytes 0-1 */
  DEZ_FORMAT_NUMBER = 122, /* VwDezId byte 2 and FilterInfo.formatNumber */
  DEZ_FORMAT_FLAGS = 65792 /* FilterInfo.formatFlags, 0x10100; its meaning is the host's */
};

/* Entry points: exported by the filter, whatever visibility it is built with. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif
void VwGetRtns(void **table, uint32_t tableVersion); /* low 16 bits of the version count */
int32_t VwGetInfo(void *answer, uint32_t id);        /* low 16 bits of the id count */
int32_t VwStreamOpen(BufStream *s, int32_t unused, const char *name, void *filterInfo, FilterProc *p);
int32_t VwStreamSection(BufStream *s, FilterProc *p);
int32_t VwStreamRead(BufStream *s, FilterProc *p);
int32_t VwStreamReadRecord(BufStream *s, uint32_t position, FilterProc *p);
int32_t VwStreamTell(BufStream *s, FilterProc *p);
int32_t VwStreamSeek(BufStream *s, FilterProc *p);
void VwStreamClose(BufStream *s, FilterProc *p);
int32_t VwDoSpecial(BufStream *s, FilterProc *p);
void VwGetData(void *save8, FilterProc *p);
void VwSetData(const void *save8, FilterProc *p);
void VwGetSectionData(void *data, FilterProc *p);
void VwSetSectionData(const void *data, FilterProc *p);
void VwLocalUp(HostFile *file, BufStream **out, FilterProc *p);
void VwLocalDown(BufStream *s, HostFile **out);
FilterProc *VwAllocProc(void);
void VwFreeProc(FilterProc *p);
void VwSetUser(void *user1, void *user2, FilterProc *p);
void VwSetSoRtn(uint32_t id, OutRoutine routine, FilterProc *p); /* low 16 bits of the id count */
void SODummy(void);
extern const uint8_t VwDezId[360];
extern const char *const version;
#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

/* Output routines, by id, as the filter calls them (function types; install with a cast to
 * OutRoutine). Each receives UserWord1 and UserWord2 last. */
typedef int32_t OutBreakFn(int32_t kind, uint32_t position, void *u1, void *u2); /* low 16 bits = stop request */
typedef void OutCellFn(const void *value, void *u1, void *u2);                   /* NULL = no value */
typedef void OutFieldDefsBeginFn(void *u1, void *u2);
typedef void OutFieldDefFn(const void *fieldInfo, void *u1, void *u2); /* 68-byte FieldInfo */
typedef void OutFieldDefsEndFn(void *u1, void *u2);
typedef void OutSectionKindFn(int32_t a, int32_t b, int32_t c, void *u1, void *u2);
typedef void OutSectionParamFn(int32_t a, uint32_t b, int32_t c, int32_t d, void *u1, void *u2);

enum {
  DEZ_OUT_BREAK = 5,
  DEZ_OUT_CELL = 9,
  DEZ_OUT_FIELD_DEFS_BEGIN = 13,
  DEZ_OUT_FIELD_DEF = 15,
  DEZ_OUT_FIELD_DEFS_END = 17,
  DEZ_OUT_SECTION_KIND = 18,
  DEZ_OUT_SECTION_PARAM = 99
};

enum {
  DEZ_BREAK_END_OF_DATA = 2, /* OutBreak kind: no more records (position 0) */
  DEZ_BREAK_RECORD = 5       /* OutBreak kind: a record ended (position of the call) */
};

/* The fixed arguments of the section calls; what they mean is the host's. */
enum {
  DEZ_SECTION_KIND = 2,    /* OutSectionKind(2, 0, 0): a table's one section */
  DEZ_SECTION_PARAM_A = 84 /* OutSectionParam(84, DEZ_SECTION_PARAM_B, 0, 0), last call of the section */
};
#define DEZ_SECTION_PARAM_B 2154340u

/* Status codes of VwStreamOpen. */
enum {
  DEZ_STATUS_OK = 0,
  DEZ_STATUS_DAMAGED = 9,     /* damaged definition file */
  DEZ_STATUS_UNREADABLE = 10, /* empty or unreadable definition file */
  DEZ_STATUS_NO_DATA = 12     /* data file not found */
};

/* The field definition passed to OutFieldDef; valid only during the call. */
typedef struct FieldInfo {
  uint32_t infoSize;    /* 68, sizeof(FieldInfo) */
  uint32_t fieldWidth;  /* display width in characters */
  char fieldName[40];   /* NUL-terminated when shorter than 40 bytes */
  uint32_t valueForm;   /* 11 text (or no value), 0 int32, 2 four bytes, 4 eight bytes */
  uint32_t numberMode;  /* number fields: 0 integers, 4 reals */
  uint32_t numberMark;  /* 8 for number fields */
  uint32_t precision;   /* characters or digits, by type */
  uint32_t displayCode; /* 1 or 2 */
} FieldInfo;

/* FieldInfo.valueForm: what OutCell receives for the field's values (NULL for no value, any form). */
enum {
  DEZ_FORM_INT32 = 0,       /* an int32_t */
  DEZ_FORM_FOUR_BYTES = 2,  /* the 4 stored bytes of a number */
  DEZ_FORM_EIGHT_BYTES = 4, /* the 8 stored bytes of a number */
  DEZ_FORM_TEXT = 11        /* NUL-terminated 8-bit text */
};

/* FieldInfo.numberMode and numberMark of number fields. */
enum {
  DEZ_NUMBER_MODE_INTEGER = 0, /* integers, DEZ_FORM_INT32 or DEZ_FORM_EIGHT_BYTES */
  DEZ_NUMBER_MODE_REAL = 4,    /* reals, DEZ_FORM_FOUR_BYTES or DEZ_FORM_EIGHT_BYTES */
  DEZ_NUMBER_MARK = 8          /* numberMark of every number field */
};

/* The host's record passed to VwStreamOpen; the filter writes bytes 0-7 and 24-36 only. */
typedef struct FilterInfo {
  uint32_t formatNumber; /* 122 */
  uint32_t formatFlags;  /* 65792 */
  uint8_t hostBytes[16]; /* left as the host put them */
  char formatName[13];   /* "DataEase 4.x" */
  uint8_t hostTail[27];  /* left as the host put them */
} FilterInfo;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DEZ_FILTER_DEZFILTER_H */
