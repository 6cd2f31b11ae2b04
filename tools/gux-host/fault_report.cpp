/*
 * Keeps the text of a fault report ready while a run goes on, so that the fault callback has only
 * bytes to join. During and At format the current place and time into static buffers. OnFault
 * reads those buffers, builds one line for each output stack-side, writes both and ends the
 * process. A stop request takes another path: OnStop leaves a name and a flag in two atomics,
 * which the run polls through StopRequested and StopName.
 */
#include "tools/gux-host/fault_report.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/platform/process_faults.h"

namespace Brox::GuxHost::FaultReport {

namespace {

// Texts prepared outside the handler, NUL-terminated and cut to their capacity.
char where[512] = "before the plugin was loaded";
// Already quoted and escaped, so OnFault adds it without quotes of its own.
char whereJson[1024] = "\"before the plugin was loaded\"";
char timeColumn[32] = "    0.000";  // the timeline's time column
char timeShort[32] = "0.000";
char timeJson[32] = "0.0";
bool asJson = false;
bool clearStatus = false;

std::atomic<bool> stopRequested{false};
std::atomic<const char*> stopName{""};

// `capacity` must be at least 1: the last byte is kept for the terminator, and 0 would wrap.
void Copy(char* target, std::size_t capacity, std::string_view text) noexcept {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Appends `text` to the buffer; the handler's only string operation.
struct Line {
    // Not NUL-terminated: only the first `length` bytes count, and what does not fit is dropped.
    char text[2048];
    std::size_t length = 0;
    void Add(const char* part) noexcept {
        for (; *part != '\0' && length < sizeof text; ++part) {
            text[length++] = *part;
        }
    }
};

void OnFault(const char* fault) noexcept {
    Line out;
    // Returns to the first column and erases the line, so the report does not run into status
    // text.
    if (clearStatus) {
        out.Add("\r\x1b[K");
    }
    if (asJson) {
        out.Add("{\"type\":\"fault\",\"time\":");
        out.Add(timeJson);
        out.Add(",\"fault\":\"");
        out.Add(fault);
        out.Add("\",\"during\":");
        out.Add(whereJson);
        out.Add("}\n");
    } else {
        out.Add(timeColumn);
        out.Add("  fault      the plugin faulted (");
        out.Add(fault);
        out.Add(") ");
        out.Add(where);
        out.Add("\n");
    }
    Platform::WriteStandardOutput(out.text, out.length);
    Line err;
    err.Add("gux-host: the plugin faulted (");
    err.Add(fault);
    err.Add(") ");
    err.Add(where);
    err.Add(" at t=");
    err.Add(timeShort);
    err.Add("\n");
    Platform::WriteStandardError(err.text, err.length);
    Platform::ExitNow(kExitFault);
}

void OnStop(const char* request) noexcept {
    // The name goes first, so whoever sees the flag set also finds the name.
    stopName.store(request);
    stopRequested.store(true);
}

}  // namespace

void Install(bool json, bool statusLine) noexcept {
    // Set before the handlers are installed, because OnFault reads both flags.
    asJson = json;
    clearStatus = statusLine;
    Platform::InstallFaultHandler(&OnFault);
    Platform::InstallStopHandler(&OnStop);
}

void During(std::string_view text) noexcept {
    Copy(where, sizeof where, text);
    try {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        // Encodes the copy already cut, so both forms name the same place.
        writer.String(where, static_cast<rapidjson::SizeType>(std::strlen(where)));
        Copy(whereJson, sizeof whereJson, buffer.GetString());
    } catch (...) {
        Copy(whereJson, sizeof whereJson, "\"\"");
    }
}

void At(double seconds) noexcept {
    std::snprintf(timeColumn, sizeof timeColumn, "%9.3f", seconds);
    std::snprintf(timeShort, sizeof timeShort, "%.3f", seconds);
    try {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        // Rounds to milliseconds: 1.23456 becomes 1235 / 1000, written as 1.235.
        writer.Double(std::round(seconds * 1000.0) / 1000.0);
        Copy(timeJson, sizeof timeJson, buffer.GetString());
    } catch (...) {
        Copy(timeJson, sizeof timeJson, "0");
    }
}

const std::atomic<bool>& StopRequested() noexcept {
    return stopRequested;
}

const char* StopName() noexcept {
    return stopName.load();
}

}  // namespace Brox::GuxHost::FaultReport
