// The fixed texts of the MessagePack reader (formats/message_pack_reader.h). Placeholders are
// Brox::Format's: %1 and %2 are byte positions or sizes, zero-based offsets into the input.
#pragma once

namespace Brox::MessagePackMessages {

// A type byte the reader does not accept (0xC1, ext and fixext); %1 is the position after it.
inline constexpr char kInvalidData[] = "Invalid MessagePack data at position %1.";
// A map key of a type other than a string; %1 is the position after its type byte.
inline constexpr char kKeyNotString[] =
    "Invalid MessagePack data at position %1. Map keys must be strings.";

// A payload, length or count field with fewer bytes left than it needs; %1 is its position.
inline constexpr char kTruncated8[] =
    "Invalid MessagePack data. 8-bit integer value at position %1 is truncated.";
inline constexpr char kTruncated16[] =
    "Invalid MessagePack data. 16-bit integer value at position %1 is truncated.";
inline constexpr char kTruncated32[] =
    "Invalid MessagePack data. 32-bit integer value at position %1 is truncated.";
inline constexpr char kTruncated64[] =
    "Invalid MessagePack data. 64-bit integer value at position %1 is truncated.";

// A string or blob whose bytes run past the end; %1 is the declared size, %2 the position of
// the first byte.
inline constexpr char kStringTruncated[] =
    "Invalid MessagePack data. String of size %1 at position %2 is truncated.";
inline constexpr char kBytesTruncated[] =
    "Invalid MessagePack data. Raw bytes of size %1 at position %2 are truncated.";

}  // namespace Brox::MessagePackMessages
