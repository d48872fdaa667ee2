// The OpenAPI 3.1 description of `ifhost serve`, generated from the function table
// (function_table.h): every route, each function's request and typed answer as JSON
// Schemas (meanings and units in the descriptions), the error shape and the bearer
// tokens. GET /v1/openapi.json serves it and `ifhost openapi` prints it, the same
// bytes. A plain function of the table; any thread may call it.
#ifndef IFHEDGE_HOST_OPENAPI_H_
#define IFHEDGE_HOST_OPENAPI_H_

#include <string>

#include <nlohmann/json.hpp>

namespace ifhost {

// The document as an object, its members in a fixed order.
[[nodiscard]] nlohmann::ordered_json OpenApiDocument();

// The document as it is served and printed: indented by two, ending in a newline.
[[nodiscard]] std::string OpenApiText();

}  // namespace ifhost

#endif  // IFHEDGE_HOST_OPENAPI_H_
