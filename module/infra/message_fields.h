// The fields of a request message read as the module reads a request's numbers: as
// text, by the one number reader (infra/number_text.h), so that "abc" or "3000000000"
// is refused instead of read as the host's getters would (0, a wrapped integer).
//
// An empty or blank field reads as the host reads a missing one, 0; text that is no
// such number answers nullopt, which callers refuse with the failure a missing or zero
// value has.
#ifndef IFHEDGE_INFRA_MESSAGE_FIELDS_H_
#define IFHEDGE_INFRA_MESSAGE_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>

class IMessageReader;

// The text of a field, "" when it is missing.
std::string MessageText(IMessageReader* request, const char* name);
[[nodiscard]] std::optional<int32_t> MessageInt32(IMessageReader* request, const char* name);
[[nodiscard]] std::optional<double> MessageReal(IMessageReader* request, const char* name);
// A yyyymmdd calendar date.
[[nodiscard]] std::optional<int32_t> MessageDate(IMessageReader* request, const char* name);

#endif  // IFHEDGE_INFRA_MESSAGE_FIELDS_H_
