// The resources a simulated host serves to the plugin's requests (GET, DELETE, POST, ...):
// each path holds a value, an error (status and text) or a stream of chunks, and may give
// other methods answers of their own.
//
//   GET     a value: status 200 and the value; an error: its status and text; a stream: its
//           status (200 unless set), an error text when one is set, and the chunks through the
//           response's stream functions.
//   others  what SetMethodAnswer or SetMethodStream gave that method; otherwise success (status
//   200, empty value)
//           on a set path.
//   unset paths answer every method with 404 and "Resource not found: " and the path.
// A path is looked up as given and then without its query ("?..."), so a resource set for
// "/a" also answers "/a?x=1".
//
// Ownership: the table owns its values and texts. Threads: one thread, the host's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/property.h"

namespace Brox::Host {

// How a streamed resource behaves beyond its chunks.
struct StreamOptions {
    // The read (0 for the first) that fails instead of delivering; -1: none fails.
    int failAtRead = -1;
    // The total length the response announces; unset: the sum of the chunks.
    std::optional<uint64_t> announcedLength;
    // The status of the answer, and an error text it carries beside the stream (a failed
    // answer whose body is streamed all the same).
    uint32_t status = 200;
    std::optional<std::string> error;
};

// One answer of the table.
struct ResourceReply {
    enum class Kind { Value, Error, Stream };
    Kind kind = Kind::Value;
    uint32_t status = 200;
    BindingProperty value;  // Kind::Value
    std::string error;      // Kind::Error
    std::vector<std::string>
        chunks;  // Kind::Stream: delivered one per read, "more" on all but the last
    StreamOptions stream;
};

class HostResources {
public:
    // The error text of an unset path: "Resource not found: " followed by the path.
    static constexpr std::string_view kNotFoundPrefix = "Resource not found: ";

    void SetValue(std::string path, BindingProperty value);
    void SetError(std::string path, uint32_t status, std::string text);
    void SetStream(std::string path, std::vector<std::string> chunks, StreamOptions options = {});
    // What `method` (a method code, 1 DELETE ... 8 other) answers on `path`: `status` with the
    // error text `error`, or success with `status` when `error` is empty. Creates the path with
    // an empty value when it is not set.
    void SetMethodAnswer(std::string path, uint32_t method, uint32_t status,
                         std::string error = {});
    // What `method` answers on `path`: a body streamed in chunks (as SetStream for GET).
    void SetMethodStream(std::string path, uint32_t method, std::vector<std::string> chunks,
                         StreamOptions options = {});
    // Forgets the path and its method answers.
    void Remove(std::string_view path);
    [[nodiscard]] bool Has(std::string_view path) const;

    // The answer to `method` on `path`.
    [[nodiscard]] ResourceReply Answer(uint32_t method, std::string_view path) const;

private:
    struct Entry {
        ResourceReply get;
        std::map<uint32_t, ResourceReply> methods;
    };
    const Entry* Find(std::string_view path) const;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace Brox::Host
