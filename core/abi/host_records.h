/* The C records of the host boundary: everything that crosses between the plugin host and the
 * plugin is one of the records below or a plain C function pointer taking them.
 *
 *   - values:            BroxHostValue, BroxHostValueMember, BroxHostArgument
 *   - requests:          BroxHostHeader, BroxHostRequest, BroxHostResponse
 *   - the handshake:     BroxPluginHostInfo, BroxPluginCallbacks, BroxHostServices,
 *                        BroxHostTable, BroxHostEventRecord, BroxPluginMemoryStats
 *   - the API description handed to the host:
 *                        BroxHostApiInterface and the function, parameter, endpoint, location,
 *                        string-list, type, field, enum value and event records it points to.
 *
 * The header is C (C11) and C++ at once. C++ code sees every record in namespace Brox without
 * the prefix (Brox::HostValue, Brox::HostRequest, Brox::PluginHostInfo, ...).
 *
 * Layout: every record is packed (no alignment gaps), little-endian, and on the target (32-bit
 * x86) pointers are 4 bytes wide; the static assertions at the end pin every size and offset of
 * that layout whenever pointers are 4 bytes. On a 64-bit build the same records keep their field
 * order and stay packed, but every pointer field is 8 bytes wide, so sizes and offsets differ;
 * the assertions there check packing through the pointer width.
 *
 * Ownership: a record does not own what it points to unless a field says so (the owned value
 * tags, the "owned" bytes of member names and error texts). Whoever fills a response stores the
 * release function that frees what it placed there. Texts are NUL-terminated byte strings.
 *
 * Threading: plain data; the records are used on the host's thread.
 */
#ifndef BROX_CORE_ABI_HOST_RECORDS_H
#define BROX_CORE_ABI_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Calling convention of every function pointer that crosses the boundary. */
#if defined(_WIN32) && defined(__i386__)
#define BROX_HOST_CALL __cdecl
#else
#define BROX_HOST_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* ---- values ------------------------------------------------------------------------------ */

/* Tags of BroxHostValue. The plugin always produces the owned forms (6, 8, 9, 10). */
enum {
    BROX_HOST_VALUE_EMPTY = 0,
    BROX_HOST_VALUE_BOOL = 1,         /* payload.boolean: 0 or 1 */
    BROX_HOST_VALUE_SIGNED = 2,       /* payload.signedValue */
    BROX_HOST_VALUE_UNSIGNED = 3,     /* payload.unsignedValue */
    BROX_HOST_VALUE_DOUBLE = 4,       /* payload.doubleValue */
    BROX_HOST_VALUE_STRING = 5,       /* payload.text, borrowed */
    BROX_HOST_VALUE_OWNED_STRING = 6, /* payload.text, freed on release */
    BROX_HOST_VALUE_BLOB = 7,         /* payload.blob, borrowed */
    BROX_HOST_VALUE_OWNED_BLOB = 8,   /* payload.blob, freed on release */
    BROX_HOST_VALUE_COLLECTION = 9,   /* payload.collection, owned */
    BROX_HOST_VALUE_STRUCTURE = 10    /* payload.structure, owned */
};

struct BroxHostValueMember;

/* A text or byte run: pointer at payload offset 0, length in bytes at payload offset 4. */
typedef struct BroxHostText {
    const char* data;
    uint32_t length;
} BroxHostText;

typedef struct BroxHostBytes {
    const uint8_t* data;
    uint32_t length;
} BroxHostBytes;

typedef struct BroxHostValueArray {
    struct BroxHostValue* items;
    uint32_t count;
} BroxHostValueArray;

typedef struct BroxHostMemberArray {
    struct BroxHostValueMember* members;
    uint32_t count;
} BroxHostMemberArray;

typedef union BroxHostValuePayload {
    uint8_t boolean;
    int64_t signedValue;
    uint64_t unsignedValue;
    double doubleValue;
    BroxHostText text;
    BroxHostBytes blob;
    BroxHostValueArray collection;
    BroxHostMemberArray structure;
} BroxHostValuePayload;

/* One value (12 bytes): the tag at 0, the payload at 4. */
typedef struct BroxHostValue {
    uint32_t tag;
    BroxHostValuePayload payload;
} BroxHostValue;

/* One member of a structure value (17 bytes). */
typedef struct BroxHostValueMember {
    const char* name;
    BroxHostValue value;
    uint8_t nameOwned; /* 1: the name is freed on release */
} BroxHostValueMember;

/* One argument of a request (16 bytes); a null name makes it positional. */
typedef struct BroxHostArgument {
    const char* name;
    BroxHostValue value;
} BroxHostArgument;

/* ---- requests and responses -------------------------------------------------------------- */

typedef struct BroxHostHeader {
    const char* name;
    const char* value;
} BroxHostHeader;

/* A request, in either direction (48 bytes). */
typedef struct BroxHostRequest {
    uint32_t method;  /* a Brox::HttpMethod code */
    const char* path; /* the request path, possibly followed by "?" and a query */
    const BroxHostArgument* arguments;
    uint32_t argumentCount;
    void* endpointData; /* for a call into the plugin: the pointer stored in the endpoint record */
    const BroxHostHeader* headers;
    uint32_t headerCount;
    const char* contentType;
    const uint8_t* body; /* null when there is no body */
    uint32_t bodyLength;
    uint32_t callerContext; /* opaque to the receiver */
    const char* methodName; /* used when the method is 8 (another method) */
} BroxHostRequest;

struct BroxHostResponse;

/* Reads the next chunk of a streamed body: `length` holds the buffer's capacity on entry and
 * the bytes delivered on return; `more` says whether more data may follow. Returns success. */
typedef bool(BROX_HOST_CALL* BroxStreamReadFunction)(void* stream, void* buffer, uint32_t* length,
                                                     bool* more);
typedef void(BROX_HOST_CALL* BroxStreamReleaseFunction)(void* stream);
typedef void(BROX_HOST_CALL* BroxResponseReleaseFunction)(struct BroxHostResponse* response);

/* A response (62 bytes). A non-null error text makes it an error response, whatever the status
 * code says. */
typedef struct BroxHostResponse {
    BroxHostValue value;
    const char* error;
    uint8_t errorOwned; /* 1: the error text is freed on release */
    uint8_t hintByte;
    uint32_t hintCode; /* 1, 2 or 3; anything else is written as 0 */
    uint32_t statusCode;
    const char* contentType; /* "" when none */
    const BroxHostHeader* headers;
    uint32_t headerCount;
    BroxStreamReadFunction streamRead;
    BroxStreamReleaseFunction streamRelease;
    uint64_t streamLength;
    void* stream; /* null when the body is not streamed */
    BroxResponseReleaseFunction release;
} BroxHostResponse;

/* ---- handshake, host services and events ------------------------------------------------- */

struct BroxHostTable;
struct BroxHostServices;
struct BroxPluginMemoryStats;
struct BroxHostApiInterface;

/* An event fired by the plugin or delivered by the host (24 bytes). */
typedef struct BroxHostEventRecord {
    const char* name;
    BroxHostValue payload;
    uint32_t flag;  /* 0 in every record the plugin fires */
    void* userData; /* 0 when firing; on delivery, the userData given to SubscribeEvent */
} BroxHostEventRecord;

typedef void(BROX_HOST_CALL* BroxEventCallback)(BroxHostEventRecord* record);
typedef void(BROX_HOST_CALL* BroxScheduledCallback)(void* userData);

/* The host's operations (ten entries). Each takes the table itself first; the host's return
 * values, if any, are not read. */
typedef struct BroxHostTable {
    void(BROX_HOST_CALL* SendRequest)(const struct BroxHostTable* table, BroxHostResponse* response,
                                      const BroxHostRequest* request);
    void(BROX_HOST_CALL* Entry1)(const struct BroxHostTable* table, uint32_t first,
                                 uint32_t second); /* not called by the plugin */
    void(BROX_HOST_CALL* FireEvent)(const struct BroxHostTable* table,
                                    const BroxHostEventRecord* record);
    void(BROX_HOST_CALL* SubscribeEvent)(const struct BroxHostTable* table, const char* eventName,
                                         uint32_t hostContext, BroxEventCallback callback,
                                         void* userData, uint32_t flag);
    void(BROX_HOST_CALL* UnsubscribeEvent)(const struct BroxHostTable* table, const char* eventName,
                                           uint32_t hostContext);
    void(BROX_HOST_CALL* ScheduleCall)(const struct BroxHostTable* table, const char* label,
                                       BroxScheduledCallback callback, void* userData,
                                       double delaySeconds, uint32_t flags);
    void(BROX_HOST_CALL* Yield)(const struct BroxHostTable* table);
    void(BROX_HOST_CALL* EnterWait)(const struct BroxHostTable* table, const char* label,
                                    uint32_t flags);
    void(BROX_HOST_CALL* LeaveWait)(const struct BroxHostTable* table);
    void(BROX_HOST_CALL* WriteLog)(const struct BroxHostTable* table, int32_t level,
                                   const char* message);
} BroxHostTable;

/* The block the host passes to Initialize; the module keeps its address for its whole life. */
typedef struct BroxHostServices {
    const BroxHostTable* table;
    uint32_t hostContext; /* handed back to the host, never interpreted */
} BroxHostServices;

/* The plugin's allocation counters (56 bytes). */
typedef struct BroxPluginMemoryStats {
    uint64_t peakLiveBytes;
    uint64_t liveBlocksAtPeak;
    uint64_t bytesAllocated;
    uint64_t allocations;
    uint64_t bytesFreed;
    uint64_t frees;
    uint32_t zero[2]; /* always 0 */
} BroxPluginMemoryStats;

/* The three plugin callbacks, stored inside the module. */
typedef struct BroxPluginCallbacks {
    bool(BROX_HOST_CALL* Initialize)(void* module, struct BroxHostServices* services);
    void(BROX_HOST_CALL* Shutdown)(void* module);
    void(BROX_HOST_CALL* GetMemoryStats)(void* module, struct BroxPluginMemoryStats* stats);
} BroxPluginCallbacks;

/* The block whose address the entry point receives (28 bytes). The host owns it; the plugin
 * reads the first three words and then overwrites all seven. */
typedef struct BroxPluginHostInfo {
    uint32_t apiMajor;
    uint32_t apiMinor;
    uint32_t apiPatch;
    const BroxPluginCallbacks* callbacks;
    void* instance;
    const char* fullName;
    const struct BroxHostApiInterface* api;
} BroxPluginHostInfo;

/* ---- the API description ----------------------------------------------------------------- */
/* Every array is contiguous and also linked: the first field of each record points to the next
 * record of the same array, null in the last. Texts are "" when empty; the function part of an
 * endpoint record whose binding has no registered function is all zero, names included. */

typedef struct BroxHostApiParameter {
    const struct BroxHostApiParameter* next;
    const char* name;
    const char* description;
    uint32_t kind;
    uint32_t elementKind;
    const char* typeName; /* referenced descriptor name, "" unless vector, enum, struct or map */
    uint8_t optional;
} BroxHostApiParameter;

/* A function (61 bytes); also the first part of every endpoint record, where `next` links to
 * the next endpoint record. */
typedef struct BroxHostApiFunction {
    const struct BroxHostApiFunction* next;
    uint32_t zero;
    void* endpointData;
    const char* name;
    const char* nameSpace;
    const BroxHostApiParameter* parameters;
    uint32_t parameterCount;
    uint32_t returnKind;
    uint32_t returnElementKind;
    const char* returnTypeName;
    const char* description;
    const char* help;
    uint8_t threadSafe;
    const char* asyncTypeName;
    const char* const* tags;
    uint32_t tagCount;
} BroxHostApiFunction;

typedef struct BroxHostApiLocation {
    const struct BroxHostApiLocation* next;
    uint32_t location; /* a Brox::ArgumentLocation 1 to 5, anything else 0 */
} BroxHostApiLocation;

typedef struct BroxHostApiStringList {
    const struct BroxHostApiStringList* next;
    const char* const* items;
    uint32_t count;
} BroxHostApiStringList;

/* The callback of every endpoint; its return value carries no meaning. */
typedef uint32_t(BROX_HOST_CALL* BroxEndpointCallback)(BroxHostResponse* response,
                                                       BroxHostRequest* request);

/* One callable endpoint (90 bytes). */
typedef struct BroxHostApiEndpoint {
    BroxHostApiFunction function;
    BroxEndpointCallback callback;
    const BroxHostApiLocation* locations; /* one per parameter */
    const char* pathTemplate;             /* "" when routed by name */
    uint32_t method;                      /* 1 to 8; anything else written as 0 */
    uint8_t flags;
    const BroxHostApiStringList* stringLists;
    uint32_t stringListCount;
    const char* methodName;
} BroxHostApiEndpoint;

typedef struct BroxHostApiField {
    const struct BroxHostApiField* next;
    const char* name;
    const char* description;
    uint32_t offset; /* in the native record */
    uint32_t kind;
    uint32_t elementKind;
    const char* typeName;
    uint8_t flags; /* the low byte of the field flags */
} BroxHostApiField;

typedef struct BroxHostApiEnumValue {
    const struct BroxHostApiEnumValue* next;
    const char* name;
    const char* description;
    int32_t number;
} BroxHostApiEnumValue;

/* A structure or enumeration type (40 bytes). */
typedef struct BroxHostApiType {
    const struct BroxHostApiType* next;
    const char* name;
    const char* nameSpace;
    uint32_t nativeSize;
    const char* description;
    const char* const* tags;
    uint32_t tagCount;
    const BroxHostApiField* fields;         /* when the type has fields; null otherwise */
    const BroxHostApiEnumValue* enumValues; /* when the type has no fields; null otherwise */
    uint32_t count; /* field records, or enum value records when the type has no fields */
} BroxHostApiType;

typedef struct BroxHostApiEvent {
    const struct BroxHostApiEvent* next;
    const char* name;
    const char* nameSpace;
    const char* payloadTypeName;
    const char* description;
    const char* const* tags;
    uint32_t tagCount;
} BroxHostApiEvent;

/* The API interface record (24 bytes) whose address the plugin hands to the host. */
typedef struct BroxHostApiInterface {
    const BroxHostApiEndpoint* endpoints;
    uint32_t endpointCount;
    const BroxHostApiType* types;
    uint32_t typeCount;
    const BroxHostApiEvent* events;
    uint32_t eventCount;
} BroxHostApiInterface;

#pragma pack(pop)

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- layout checks ----------------------------------------------------------------------- */

#ifdef __cplusplus
#define BROX_ABI_ASSERT(condition, what) static_assert(condition, what)
#else
#define BROX_ABI_ASSERT(condition, what) _Static_assert(condition, what)
#endif

#define BROX_ABI_OFFSET(type, field, offset) \
    BROX_ABI_ASSERT(offsetof(type, field) == (offset), #type "." #field " at " #offset)
#define BROX_ABI_SIZE(type, size) \
    BROX_ABI_ASSERT(sizeof(type) == (size), #type " is " #size " bytes")

/* Holds on every build: records without pointers. */
BROX_ABI_SIZE(BroxPluginMemoryStats, 56);
BROX_ABI_OFFSET(BroxPluginMemoryStats, frees, 40);
BROX_ABI_OFFSET(BroxPluginMemoryStats, zero, 48);
BROX_ABI_OFFSET(BroxHostValue, payload, 4);

/* Holds on every build: the records are packed, whatever the pointer width P. */
#define BROX_ABI_P ((size_t)sizeof(void*))
#define BROX_ABI_VALUE (4 + (BROX_ABI_P + 4 > 8 ? BROX_ABI_P + 4 : 8))
BROX_ABI_SIZE(BroxHostValue, BROX_ABI_VALUE);
BROX_ABI_SIZE(BroxHostValueMember, BROX_ABI_P + BROX_ABI_VALUE + 1);
BROX_ABI_SIZE(BroxHostArgument, BROX_ABI_P + BROX_ABI_VALUE);
BROX_ABI_SIZE(BroxHostHeader, 2 * BROX_ABI_P);
BROX_ABI_SIZE(BroxHostRequest, 7 * BROX_ABI_P + 5 * 4);
BROX_ABI_SIZE(BroxHostResponse, BROX_ABI_VALUE + 7 * BROX_ABI_P + 3 * 4 + 2 + 8);
BROX_ABI_SIZE(BroxHostEventRecord, 2 * BROX_ABI_P + BROX_ABI_VALUE + 4);
BROX_ABI_SIZE(BroxHostTable, 10 * BROX_ABI_P);
BROX_ABI_SIZE(BroxHostServices, BROX_ABI_P + 4);
BROX_ABI_SIZE(BroxPluginCallbacks, 3 * BROX_ABI_P);
BROX_ABI_SIZE(BroxPluginHostInfo, 3 * 4 + 4 * BROX_ABI_P);
BROX_ABI_SIZE(BroxHostApiInterface, 3 * BROX_ABI_P + 3 * 4);
BROX_ABI_SIZE(BroxHostApiFunction, 10 * BROX_ABI_P + 5 * 4 + 1);
BROX_ABI_SIZE(BroxHostApiParameter, 4 * BROX_ABI_P + 2 * 4 + 1);
BROX_ABI_SIZE(BroxHostApiEndpoint, sizeof(BroxHostApiFunction) + 5 * BROX_ABI_P + 2 * 4 + 1);
BROX_ABI_SIZE(BroxHostApiLocation, BROX_ABI_P + 4);
BROX_ABI_SIZE(BroxHostApiStringList, 2 * BROX_ABI_P + 4);
BROX_ABI_SIZE(BroxHostApiType, 7 * BROX_ABI_P + 3 * 4);
BROX_ABI_SIZE(BroxHostApiField, 4 * BROX_ABI_P + 3 * 4 + 1);
BROX_ABI_SIZE(BroxHostApiEnumValue, 3 * BROX_ABI_P + 4);
BROX_ABI_SIZE(BroxHostApiEvent, 6 * BROX_ABI_P + 4);

/* The target's layout, with 4-byte pointers: every documented size and offset. */
#if UINTPTR_MAX == 0xFFFFFFFFu
BROX_ABI_SIZE(BroxHostValue, 12);
BROX_ABI_OFFSET(BroxHostValue, tag, 0);
BROX_ABI_OFFSET(BroxHostValue, payload.boolean, 4);
BROX_ABI_OFFSET(BroxHostValue, payload.text.data, 4);
BROX_ABI_OFFSET(BroxHostValue, payload.text.length, 8);
BROX_ABI_OFFSET(BroxHostValue, payload.blob.length, 8);
BROX_ABI_OFFSET(BroxHostValue, payload.collection.count, 8);
BROX_ABI_OFFSET(BroxHostValue, payload.structure.count, 8);

BROX_ABI_SIZE(BroxHostValueMember, 17);
BROX_ABI_OFFSET(BroxHostValueMember, name, 0);
BROX_ABI_OFFSET(BroxHostValueMember, value, 4);
BROX_ABI_OFFSET(BroxHostValueMember, nameOwned, 16);

BROX_ABI_SIZE(BroxHostArgument, 16);
BROX_ABI_OFFSET(BroxHostArgument, name, 0);
BROX_ABI_OFFSET(BroxHostArgument, value, 4);

BROX_ABI_SIZE(BroxHostHeader, 8);
BROX_ABI_OFFSET(BroxHostHeader, name, 0);
BROX_ABI_OFFSET(BroxHostHeader, value, 4);

BROX_ABI_SIZE(BroxHostRequest, 48);
BROX_ABI_OFFSET(BroxHostRequest, method, 0);
BROX_ABI_OFFSET(BroxHostRequest, path, 4);
BROX_ABI_OFFSET(BroxHostRequest, arguments, 8);
BROX_ABI_OFFSET(BroxHostRequest, argumentCount, 12);
BROX_ABI_OFFSET(BroxHostRequest, endpointData, 16);
BROX_ABI_OFFSET(BroxHostRequest, headers, 20);
BROX_ABI_OFFSET(BroxHostRequest, headerCount, 24);
BROX_ABI_OFFSET(BroxHostRequest, contentType, 28);
BROX_ABI_OFFSET(BroxHostRequest, body, 32);
BROX_ABI_OFFSET(BroxHostRequest, bodyLength, 36);
BROX_ABI_OFFSET(BroxHostRequest, callerContext, 40);
BROX_ABI_OFFSET(BroxHostRequest, methodName, 44);

BROX_ABI_SIZE(BroxHostResponse, 62);
BROX_ABI_OFFSET(BroxHostResponse, value, 0);
BROX_ABI_OFFSET(BroxHostResponse, error, 12);
BROX_ABI_OFFSET(BroxHostResponse, errorOwned, 16);
BROX_ABI_OFFSET(BroxHostResponse, hintByte, 17);
BROX_ABI_OFFSET(BroxHostResponse, hintCode, 18);
BROX_ABI_OFFSET(BroxHostResponse, statusCode, 22);
BROX_ABI_OFFSET(BroxHostResponse, contentType, 26);
BROX_ABI_OFFSET(BroxHostResponse, headers, 30);
BROX_ABI_OFFSET(BroxHostResponse, headerCount, 34);
BROX_ABI_OFFSET(BroxHostResponse, streamRead, 38);
BROX_ABI_OFFSET(BroxHostResponse, streamRelease, 42);
BROX_ABI_OFFSET(BroxHostResponse, streamLength, 46);
BROX_ABI_OFFSET(BroxHostResponse, stream, 54);
BROX_ABI_OFFSET(BroxHostResponse, release, 58);

BROX_ABI_SIZE(BroxHostEventRecord, 24);
BROX_ABI_OFFSET(BroxHostEventRecord, name, 0);
BROX_ABI_OFFSET(BroxHostEventRecord, payload, 4);
BROX_ABI_OFFSET(BroxHostEventRecord, flag, 16);
BROX_ABI_OFFSET(BroxHostEventRecord, userData, 20);

BROX_ABI_SIZE(BroxHostTable, 40);
BROX_ABI_OFFSET(BroxHostTable, SendRequest, 0);
BROX_ABI_OFFSET(BroxHostTable, Entry1, 4);
BROX_ABI_OFFSET(BroxHostTable, FireEvent, 8);
BROX_ABI_OFFSET(BroxHostTable, SubscribeEvent, 12);
BROX_ABI_OFFSET(BroxHostTable, UnsubscribeEvent, 16);
BROX_ABI_OFFSET(BroxHostTable, ScheduleCall, 20);
BROX_ABI_OFFSET(BroxHostTable, Yield, 24);
BROX_ABI_OFFSET(BroxHostTable, EnterWait, 28);
BROX_ABI_OFFSET(BroxHostTable, LeaveWait, 32);
BROX_ABI_OFFSET(BroxHostTable, WriteLog, 36);

BROX_ABI_SIZE(BroxHostServices, 8);
BROX_ABI_OFFSET(BroxHostServices, table, 0);
BROX_ABI_OFFSET(BroxHostServices, hostContext, 4);

BROX_ABI_SIZE(BroxPluginCallbacks, 12);
BROX_ABI_OFFSET(BroxPluginCallbacks, Initialize, 0);
BROX_ABI_OFFSET(BroxPluginCallbacks, Shutdown, 4);
BROX_ABI_OFFSET(BroxPluginCallbacks, GetMemoryStats, 8);

BROX_ABI_SIZE(BroxPluginHostInfo, 28);
BROX_ABI_OFFSET(BroxPluginHostInfo, apiMajor, 0);
BROX_ABI_OFFSET(BroxPluginHostInfo, apiMinor, 4);
BROX_ABI_OFFSET(BroxPluginHostInfo, apiPatch, 8);
BROX_ABI_OFFSET(BroxPluginHostInfo, callbacks, 12);
BROX_ABI_OFFSET(BroxPluginHostInfo, instance, 16);
BROX_ABI_OFFSET(BroxPluginHostInfo, fullName, 20);
BROX_ABI_OFFSET(BroxPluginHostInfo, api, 24);

BROX_ABI_SIZE(BroxHostApiInterface, 24);
BROX_ABI_OFFSET(BroxHostApiInterface, endpoints, 0);
BROX_ABI_OFFSET(BroxHostApiInterface, endpointCount, 4);
BROX_ABI_OFFSET(BroxHostApiInterface, types, 8);
BROX_ABI_OFFSET(BroxHostApiInterface, typeCount, 12);
BROX_ABI_OFFSET(BroxHostApiInterface, events, 16);
BROX_ABI_OFFSET(BroxHostApiInterface, eventCount, 20);

BROX_ABI_SIZE(BroxHostApiFunction, 61);
BROX_ABI_OFFSET(BroxHostApiFunction, next, 0);
BROX_ABI_OFFSET(BroxHostApiFunction, zero, 4);
BROX_ABI_OFFSET(BroxHostApiFunction, endpointData, 8);
BROX_ABI_OFFSET(BroxHostApiFunction, name, 12);
BROX_ABI_OFFSET(BroxHostApiFunction, nameSpace, 16);
BROX_ABI_OFFSET(BroxHostApiFunction, parameters, 20);
BROX_ABI_OFFSET(BroxHostApiFunction, parameterCount, 24);
BROX_ABI_OFFSET(BroxHostApiFunction, returnKind, 28);
BROX_ABI_OFFSET(BroxHostApiFunction, returnElementKind, 32);
BROX_ABI_OFFSET(BroxHostApiFunction, returnTypeName, 36);
BROX_ABI_OFFSET(BroxHostApiFunction, description, 40);
BROX_ABI_OFFSET(BroxHostApiFunction, help, 44);
BROX_ABI_OFFSET(BroxHostApiFunction, threadSafe, 48);
BROX_ABI_OFFSET(BroxHostApiFunction, asyncTypeName, 49);
BROX_ABI_OFFSET(BroxHostApiFunction, tags, 53);
BROX_ABI_OFFSET(BroxHostApiFunction, tagCount, 57);

BROX_ABI_SIZE(BroxHostApiParameter, 25);
BROX_ABI_OFFSET(BroxHostApiParameter, next, 0);
BROX_ABI_OFFSET(BroxHostApiParameter, name, 4);
BROX_ABI_OFFSET(BroxHostApiParameter, description, 8);
BROX_ABI_OFFSET(BroxHostApiParameter, kind, 12);
BROX_ABI_OFFSET(BroxHostApiParameter, elementKind, 16);
BROX_ABI_OFFSET(BroxHostApiParameter, typeName, 20);
BROX_ABI_OFFSET(BroxHostApiParameter, optional, 24);

BROX_ABI_SIZE(BroxHostApiEndpoint, 90);
BROX_ABI_OFFSET(BroxHostApiEndpoint, function, 0);
BROX_ABI_OFFSET(BroxHostApiEndpoint, callback, 61);
BROX_ABI_OFFSET(BroxHostApiEndpoint, locations, 65);
BROX_ABI_OFFSET(BroxHostApiEndpoint, pathTemplate, 69);
BROX_ABI_OFFSET(BroxHostApiEndpoint, method, 73);
BROX_ABI_OFFSET(BroxHostApiEndpoint, flags, 77);
BROX_ABI_OFFSET(BroxHostApiEndpoint, stringLists, 78);
BROX_ABI_OFFSET(BroxHostApiEndpoint, stringListCount, 82);
BROX_ABI_OFFSET(BroxHostApiEndpoint, methodName, 86);

BROX_ABI_SIZE(BroxHostApiLocation, 8);
BROX_ABI_OFFSET(BroxHostApiLocation, next, 0);
BROX_ABI_OFFSET(BroxHostApiLocation, location, 4);

BROX_ABI_SIZE(BroxHostApiStringList, 12);
BROX_ABI_OFFSET(BroxHostApiStringList, next, 0);
BROX_ABI_OFFSET(BroxHostApiStringList, items, 4);
BROX_ABI_OFFSET(BroxHostApiStringList, count, 8);

BROX_ABI_SIZE(BroxHostApiType, 40);
BROX_ABI_OFFSET(BroxHostApiType, next, 0);
BROX_ABI_OFFSET(BroxHostApiType, name, 4);
BROX_ABI_OFFSET(BroxHostApiType, nameSpace, 8);
BROX_ABI_OFFSET(BroxHostApiType, nativeSize, 12);
BROX_ABI_OFFSET(BroxHostApiType, description, 16);
BROX_ABI_OFFSET(BroxHostApiType, tags, 20);
BROX_ABI_OFFSET(BroxHostApiType, tagCount, 24);
BROX_ABI_OFFSET(BroxHostApiType, fields, 28);
BROX_ABI_OFFSET(BroxHostApiType, enumValues, 32);
BROX_ABI_OFFSET(BroxHostApiType, count, 36);

BROX_ABI_SIZE(BroxHostApiField, 29);
BROX_ABI_OFFSET(BroxHostApiField, next, 0);
BROX_ABI_OFFSET(BroxHostApiField, name, 4);
BROX_ABI_OFFSET(BroxHostApiField, description, 8);
BROX_ABI_OFFSET(BroxHostApiField, offset, 12);
BROX_ABI_OFFSET(BroxHostApiField, kind, 16);
BROX_ABI_OFFSET(BroxHostApiField, elementKind, 20);
BROX_ABI_OFFSET(BroxHostApiField, typeName, 24);
BROX_ABI_OFFSET(BroxHostApiField, flags, 28);

BROX_ABI_SIZE(BroxHostApiEnumValue, 16);
BROX_ABI_OFFSET(BroxHostApiEnumValue, next, 0);
BROX_ABI_OFFSET(BroxHostApiEnumValue, name, 4);
BROX_ABI_OFFSET(BroxHostApiEnumValue, description, 8);
BROX_ABI_OFFSET(BroxHostApiEnumValue, number, 12);

BROX_ABI_SIZE(BroxHostApiEvent, 28);
BROX_ABI_OFFSET(BroxHostApiEvent, next, 0);
BROX_ABI_OFFSET(BroxHostApiEvent, name, 4);
BROX_ABI_OFFSET(BroxHostApiEvent, nameSpace, 8);
BROX_ABI_OFFSET(BroxHostApiEvent, payloadTypeName, 12);
BROX_ABI_OFFSET(BroxHostApiEvent, description, 16);
BROX_ABI_OFFSET(BroxHostApiEvent, tags, 20);
BROX_ABI_OFFSET(BroxHostApiEvent, tagCount, 24);
#endif /* 4-byte pointers */

/* ---- C++ names --------------------------------------------------------------------------- */

#ifdef __cplusplus
namespace Brox {

using HostValue = ::BroxHostValue;
using HostValuePayload = ::BroxHostValuePayload;
using HostValueMember = ::BroxHostValueMember;
using HostArgument = ::BroxHostArgument;
using HostHeader = ::BroxHostHeader;
using HostRequest = ::BroxHostRequest;
using HostResponse = ::BroxHostResponse;
using StreamReadFunction = ::BroxStreamReadFunction;
using StreamReleaseFunction = ::BroxStreamReleaseFunction;
using ResponseReleaseFunction = ::BroxResponseReleaseFunction;

using HostEventRecord = ::BroxHostEventRecord;
using EventCallback = ::BroxEventCallback;
using ScheduledCallback = ::BroxScheduledCallback;
using HostTable = ::BroxHostTable;
using HostServices = ::BroxHostServices;
using PluginMemoryStats = ::BroxPluginMemoryStats;
using PluginCallbacks = ::BroxPluginCallbacks;
using PluginHostInfo = ::BroxPluginHostInfo;

using HostApiInterface = ::BroxHostApiInterface;
using HostApiFunction = ::BroxHostApiFunction;
using HostApiParameter = ::BroxHostApiParameter;
using HostApiEndpoint = ::BroxHostApiEndpoint;
using HostApiLocation = ::BroxHostApiLocation;
using HostApiStringList = ::BroxHostApiStringList;
using HostApiType = ::BroxHostApiType;
using HostApiField = ::BroxHostApiField;
using HostApiEnumValue = ::BroxHostApiEnumValue;
using HostApiEvent = ::BroxHostApiEvent;
using EndpointCallback = ::BroxEndpointCallback;

// The tags of HostValue.
enum class HostValueTag : uint32_t {
    Empty = BROX_HOST_VALUE_EMPTY,
    Bool = BROX_HOST_VALUE_BOOL,
    Signed = BROX_HOST_VALUE_SIGNED,
    Unsigned = BROX_HOST_VALUE_UNSIGNED,
    Double = BROX_HOST_VALUE_DOUBLE,
    String = BROX_HOST_VALUE_STRING,
    OwnedString = BROX_HOST_VALUE_OWNED_STRING,
    Blob = BROX_HOST_VALUE_BLOB,
    OwnedBlob = BROX_HOST_VALUE_OWNED_BLOB,
    Collection = BROX_HOST_VALUE_COLLECTION,
    Structure = BROX_HOST_VALUE_STRUCTURE,
};

}  // namespace Brox
#endif /* __cplusplus */

#endif /* BROX_CORE_ABI_HOST_RECORDS_H */
