"""The OpenAPI document of `ifhost serve` as `ifhost openapi` prints it: valid against
the OpenAPI 3.1 schema, every schema in it a valid 2020-12 schema, every $ref resolved,
every function of the module described, and each function's request schema taking its
demo request and the forms docs/service.md lists, refusing a misspelled field and the
forms the server refuses.

    openapi_document_test.py IFHOST OAS_SCHEMA DEMO_REQUESTS_DUMP IFDB
"""

import copy
import json
import subprocess
import sys

from jsonschema import Draft202012Validator

import openapi_support

FUNCTIONS = ["hedging_tracking", "hedging_regression", "time_varying", "calc_position",
             "select_contract", "scenario_analysis", "trend_analysis", "deposit_analysis",
             "history_reprodcut"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def walk(node, path=""):
    """Every (path, value) of a JSON tree."""
    yield path, node
    if isinstance(node, dict):
        for key, value in node.items():
            yield from walk(value, path + "/" + key)
    elif isinstance(node, list):
        for i, value in enumerate(node):
            yield from walk(value, path + "/" + str(i))


def schemas_of(document):
    """Every schema the document holds at its top: components and media types."""
    for name, schema in document["components"]["schemas"].items():
        yield "#/components/schemas/" + name, schema
    for path, node in walk(document):
        if path.startswith("/components/schemas"):
            continue
        if isinstance(node, dict) and isinstance(node.get("schema"), dict) and (
                "/content/" in path or "/parameters/" in path or "/headers/" in path):
            yield path + "/schema", node["schema"]


def misspelled(name):
    lower = name.lower()
    return lower if lower != name else name + "s"


def main():
    ifhost, oas_path, dump, ifdb = sys.argv[1:5]
    document, _ = openapi_support.load_document(ifhost)
    with open(oas_path, encoding="utf-8") as f:
        oas = json.load(f)

    # 1. The document is an OpenAPI 3.1 document.
    for error in Draft202012Validator(oas).iter_errors(document):
        where = "/".join(str(p) for p in error.absolute_path)
        failures.append("not OpenAPI 3.1 at /%s: %s" % (where, error.message[:300]))
    check(document.get("openapi") == "3.1.0", "openapi is not 3.1.0")
    check(document["info"].get("version"), "info.version is empty")
    bearer = document["components"]["securitySchemes"].get("bearer", {})
    check(bearer.get("type") == "http" and bearer.get("scheme") == "bearer", "no bearer scheme")

    # 2. Every schema is a valid 2020-12 schema; every $ref resolves.
    count = 0
    for where, schema in schemas_of(document):
        count += 1
        try:
            Draft202012Validator.check_schema(schema)
        except Exception as e:  # the schema error says what
            failures.append("%s is not a valid schema: %s" % (where, str(e)[:300]))
    check(count > 30, "only %d schemas found" % count)
    refs = 0
    for where, node in walk(document):
        if isinstance(node, dict) and isinstance(node.get("$ref"), str):
            refs += 1
            try:
                openapi_support.pointer(document, node["$ref"])
            except (KeyError, IndexError, ValueError):
                failures.append("%s: $ref %s does not resolve" % (where, node["$ref"]))
    print("%d schemas checked, %d references resolved" % (count, refs))

    # 3. Every function has its route, its request and its answer.
    paths = document["paths"]
    for name in FUNCTIONS:
        operation = paths.get("/v1/functions/" + name, {}).get("post")
        check(operation is not None, "no POST /v1/functions/" + name)
        if operation is None:
            continue
        check(operation.get("operationId") == name, name + ": operationId")
        check(operation.get("security") == [{"bearer": []}], name + ": not secured by the bearer token")
        for status in ["200", "400", "401", "404", "413", "500", "503", "504"]:
            check(status in operation["responses"], "%s: no %s answer" % (name, status))
        content = operation["responses"]["200"]["content"]
        check("application/json" in content and "text/csv" in content, name + ": 200 lacks JSON or CSV")
    for path in ["/v1/functions", "/v1/functions/{function}", "/v1/batch", "/v1/backtest", "/v1/reference",
                 "/v1/openapi.json", "/healthz", "/metrics", "/", "/{file}", "/vendor/chart.js"]:
        check(path in paths, "no path " + path)
    check(paths["/v1/openapi.json"]["get"].get("security") == [], "the document asks for a token")
    check("security" not in paths["/healthz"]["get"] or paths["/healthz"]["get"]["security"] == [],
          "the health asks for a token")

    # 4. The demo requests are taken, a misspelled field is not.
    schemas = openapi_support.Schemas(document)
    demo = json.loads(subprocess.run([dump, ifdb], check=True, capture_output=True).stdout)
    check([d["function"] for d in demo] == FUNCTIONS, "the demo requests are not the nine")
    requests = {}
    for item in demo:
        name, body = item["function"], item["json"]
        requests[name] = body
        ref = {"$ref": "#/components/schemas/%s.request" % name}
        errors = schemas.errors(ref, body)
        check(not errors, "%s: the demo request is refused: %s" % (name, errors))
        for key in body:
            wrong = {misspelled(key) if k == key else k: v for k, v in body.items()}
            check(schemas.errors(ref, wrong), "%s: the misspelled field %s is taken" % (name, misspelled(key)))
        check(schemas.errors(ref, dict(body, in_param="<x/>")), name + ": in_param is taken as a field")
        check(not schemas.errors(ref, dict(body, corporationId=7, departmentId="8")),
              name + ": the caller's ids, which the server drops, are refused")
        for field in (schemas.resolve(ref).get("required") or []):
            less = {k: v for k, v in body.items() if k != field}
            check(schemas.errors(ref, less), "%s: taken without the required %s" % (name, field))

    # 5. The forms docs/service.md's table lists, one field at a time: (function,
    # field, value, taken by the server).
    forms = [
        ("deposit_analysis", "indexRange", 0.05, True),
        ("deposit_analysis", "indexRange", "0.05", True),
        ("deposit_analysis", "indexRange", " +1e-07 ", True),
        ("deposit_analysis", "indexRange", "abc", False),
        ("deposit_analysis", "indexRange", True, False),
        ("deposit_analysis", "indexRange", None, False),
        ("deposit_analysis", "futureAmount", 10, True),
        ("deposit_analysis", "futureAmount", 10.0, True),
        ("deposit_analysis", "futureAmount", "10", True),
        ("deposit_analysis", "futureAmount", 10.5, False),
        ("deposit_analysis", "futureAmount", "10.5", False),
        ("deposit_analysis", "positionFlag", "2", True),
        ("deposit_analysis", "positionFlag", 1, True),
        ("deposit_analysis", "positionFlag", 10, False),
        ("deposit_analysis", "targetCode", 300, False),
        ("hedging_regression", "fromdate", 20240102, True),
        ("hedging_regression", "fromdate", "20240102", True),
        ("hedging_regression", "fromdate", "2024-01-02", False),
        ("hedging_regression", "fromdate", 2024, False),
        ("hedging_regression", "fromdate", "20241302", False),
        ("hedging_regression", "stocks", [], True),
        ("hedging_regression", "stocks", {"code": "600000SS", "amount": 1}, False),
        ("hedging_regression", "stocks", [{"code": "600000SS", "amount": "100"}], True),
        ("hedging_regression", "stocks", [{"code": "600000SS"}], False),
        ("hedging_regression", "stocks", [{"code": "600000SS", "amount": 1, "price": 8.5}], False),
        ("calc_position", "stocks", [{"code": "600000SS", "amount": 1}], False),
        ("calc_position", "stocks", [{"code": "600000SS", "amount": 1, "price": "8.5"}], True),
        ("hedging_tracking", "fund", [1, 2], True),
        ("hedging_tracking", "fund", -1, True),
        ("hedging_tracking", "fund", "1,2", True),
        ("hedging_tracking", "fund", " 1 , 2 ", True),
        ("hedging_tracking", "fund", "1,", False),
        ("hedging_tracking", "fund", "1,,2", False),
        ("hedging_tracking", "fund", ["1"], False),
        ("hedging_tracking", "interest", "3.5", True),
    ]
    for name, field, value, taken in forms:
        body = copy.deepcopy(requests[name])
        body[field] = value
        errors = schemas.errors({"$ref": "#/components/schemas/%s.request" % name}, body)
        check(bool(errors) != taken, "%s.%s = %r is %s by the schema" % (
            name, field, value, "refused" if errors else "taken"))

    if failures:
        print("\n".join(failures))
        print("%d problems" % len(failures))
        return 1
    print("the document is valid; %d functions' requests checked" % len(requests))
    return 0


if __name__ == "__main__":
    sys.exit(main())
