/* Compiled as C: proves that the host records header is C, and gives the C++ test the layout
 * and the field writes as a C compiler sees them. */
#include "core/abi/host_records.h"

#include <string.h>

#if UINTPTR_MAX == 0xFFFFFFFFu
_Static_assert(sizeof(BroxHostValue) == 12, "HostValue");
_Static_assert(sizeof(BroxHostValueMember) == 17, "HostValueMember");
_Static_assert(sizeof(BroxHostArgument) == 16, "HostArgument");
_Static_assert(sizeof(BroxHostHeader) == 8, "HostHeader");
_Static_assert(sizeof(BroxHostRequest) == 48, "HostRequest");
_Static_assert(sizeof(BroxHostResponse) == 62, "HostResponse");
_Static_assert(sizeof(BroxPluginHostInfo) == 28, "PluginHostInfo");
_Static_assert(sizeof(BroxHostTable) == 40, "HostTable");
_Static_assert(sizeof(BroxHostEventRecord) == 24, "HostEventRecord");
_Static_assert(sizeof(BroxHostApiInterface) == 24, "HostApiInterface");
_Static_assert(sizeof(BroxHostApiEndpoint) == 90, "HostApiEndpoint");
#endif
_Static_assert(sizeof(BroxPluginMemoryStats) == 56, "PluginMemoryStats");

/* Sizes of the records as this C compiler lays them out, in the order of BroxAbiRecordNames. */
const size_t kBroxAbiCSizes[] = {
    sizeof(BroxHostValue),        sizeof(BroxHostValueMember), sizeof(BroxHostArgument),
    sizeof(BroxHostHeader),       sizeof(BroxHostRequest),     sizeof(BroxHostResponse),
    sizeof(BroxHostEventRecord),  sizeof(BroxHostTable),       sizeof(BroxHostServices),
    sizeof(BroxPluginCallbacks),  sizeof(BroxPluginHostInfo),  sizeof(BroxPluginMemoryStats),
    sizeof(BroxHostApiInterface), sizeof(BroxHostApiFunction), sizeof(BroxHostApiParameter),
    sizeof(BroxHostApiEndpoint),  sizeof(BroxHostApiLocation), sizeof(BroxHostApiStringList),
    sizeof(BroxHostApiType),      sizeof(BroxHostApiField),    sizeof(BroxHostApiEnumValue),
    sizeof(BroxHostApiEvent),
};
const size_t kBroxAbiCSizeCount = sizeof(kBroxAbiCSizes) / sizeof(kBroxAbiCSizes[0]);

/* Fills a response field by field, the way C code of a host would. */
void BroxAbiCFillResponse(BroxHostResponse* response) {
    memset(response, 0, sizeof(*response));
    response->value.tag = BROX_HOST_VALUE_OWNED_STRING;
    response->value.payload.text.data = "text";
    response->value.payload.text.length = 4;
    response->error = "failed";
    response->errorOwned = 1;
    response->hintByte = 0x5A;
    response->hintCode = 3;
    response->statusCode = 404;
    response->contentType = "application/json";
    response->headerCount = 7;
    response->streamLength = 0x0102030405060708ull;
    response->stream = response;
}

/* Fills a request and one structure value with two members. */
void BroxAbiCFillRequest(BroxHostRequest* request, BroxHostValue* value,
                         BroxHostValueMember members[2]) {
    memset(request, 0, sizeof(*request));
    request->method = 8;
    request->path = "/a/b?x=1";
    request->callerContext = 0xC0FFEEu;
    request->bodyLength = 12;
    request->methodName = "PURGE";
    members[0].name = "first";
    members[0].value.tag = BROX_HOST_VALUE_SIGNED;
    members[0].value.payload.signedValue = -2;
    members[0].nameOwned = 0;
    members[1].name = "second";
    members[1].value.tag = BROX_HOST_VALUE_DOUBLE;
    members[1].value.payload.doubleValue = 0.5;
    members[1].nameOwned = 1;
    value->tag = BROX_HOST_VALUE_STRUCTURE;
    value->payload.structure.members = members;
    value->payload.structure.count = 2;
}
