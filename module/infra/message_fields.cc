/*
 * Reads a field as text, then hands it to one of the parsers of number_text.h through a shared
 * template, which settles the blank case for all of them.
 */
#include "infra/message_fields.h"

#include <string_view>

#include "abi/host_services.h"
#include "infra/number_text.h"

namespace {

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

template <typename T>
std::optional<T> Number(IMessageReader* request, const char* name,
                        std::optional<T> (*parse)(std::string_view)) {
  const std::string text = MessageText(request, name);
  // Must come before the parser, which refuses empty text: a blank date gives 0 although 0 is no
  // calendar date, while "abc" gives nullopt.
  if (IsBlank(text)) return T{0};
  return parse(text);
}

}  // namespace

std::string MessageText(IMessageReader* request, const char* name) {
  const char* text = request->GetString(name);
  return text != nullptr ? text : "";
}

std::optional<int32_t> MessageInt32(IMessageReader* request, const char* name) {
  return Number<int32_t>(request, name, ParseInt32);
}

std::optional<double> MessageReal(IMessageReader* request, const char* name) {
  return Number<double>(request, name, ParseReal);
}

std::optional<int32_t> MessageDate(IMessageReader* request, const char* name) {
  return Number<int32_t>(request, name, ParseDate);
}
