"""Every answer the integration tests got from `ifhost serve`, against the OpenAPI
document: each exchange recorded by tests/support/http_client (IFHEDGE_HTTP_RECORD)
is matched to its path and method, its status and content type must be declared there,
and a JSON answer must validate against the declared schema. A JSON request the server
took (200) must be taken by its request schema, one it refused for a field
(unknown_field, missing_field, bad_field) refused by it; a batch's items likewise. A
method a path does not list must be answered 405 (404 on the dashboard's files) in the
error shape.

    openapi_answers_test.py IFHOST RECORD_DIR
"""

import collections
import glob
import json
import os
import sys

import openapi_support

FIELD_REFUSALS = {"unknown_field", "missing_field", "bad_field"}


class Checker:
    def __init__(self, document):
        self.document = document
        self.schemas = openapi_support.Schemas(document)
        self.router = openapi_support.Router(document)
        self.names = openapi_support.function_names(document)
        self.problems = []
        self.counts = collections.defaultdict(collections.Counter)  # (path, method) -> status -> count
        self.requests = collections.Counter()  # "taken" / "refused": JSON requests checked

    def problem(self, exchange, text):
        self.problems.append("%s %s -> %s [%s]: %s" % (
            exchange["method"], exchange["path"][:120], exchange["status"], exchange.get("test", ""), text))

    def request_schema(self, template, path):
        """The request schema of the function a call names, or None."""
        name = path.split("?")[0][len("/v1/functions/"):]
        name = self.names.get(name, name)
        component = "%s.request" % name
        if component in self.document["components"]["schemas"]:
            return {"$ref": "#/components/schemas/" + component}
        return None

    def check_request(self, exchange, schema, body, status, answer):
        """A JSON request the server took is taken by the schema; one it refused for a
        field is refused by it."""
        if schema is None or not isinstance(body, dict):
            return
        code = None
        if isinstance(answer, dict) and isinstance(answer.get("error"), dict):
            code = answer["error"].get("code")
        errors = self.schemas.errors(schema, body)
        if status == 200:
            self.requests["taken"] += 1
        if code in FIELD_REFUSALS:
            self.requests["refused"] += 1
        if status == 200 and errors:
            self.problem(exchange, "the server took a request its schema refuses: %s" % errors)
        if code in FIELD_REFUSALS and not errors:
            self.problem(exchange, "the server refused it (%s) but its schema takes it" % code)

    def check(self, exchange):
        method = exchange["method"].lower()
        path = exchange["path"]
        status = exchange["status"]
        template = self.router.route(path)
        if template is None:
            self.problem(exchange, "no path of the document matches")
            return
        item = self.document["paths"][template]
        operation = item.get("get" if method == "head" else method)
        body_text = exchange["body"]
        answer = None
        if openapi_support.is_json_type(exchange["content_type"]) and body_text:
            try:
                answer = json.loads(body_text)
            except ValueError as e:
                self.problem(exchange, "the answer says JSON and is not: %s" % e)
                return
        if operation is None:
            self.counts[(template, method.upper() + " (not listed)")][status] += 1
            allowed = 404 if template in ("/{file}", "/") else 405
            if status not in (allowed, 405):
                self.problem(exchange, "a method the path does not list, answered %d" % status)
            elif answer is None or self.schemas.errors({"$ref": "#/components/schemas/Error"}, answer):
                self.problem(exchange, "a method the path does not list, answered without the error shape")
            return
        self.counts[(template, method.upper())][status] += 1
        responses = operation.get("responses", {})
        response = responses.get(str(status))
        if response is None:
            self.problem(exchange, "status %d is not declared for %s %s" % (status, method.upper(), template))
            return
        response = self.schemas.resolve(response)
        content = response.get("content", {})
        media = openapi_support.media_type(exchange["content_type"])
        if content and media not in content:
            if method == "head" and not body_text:
                pass
            else:
                self.problem(exchange, "content type %r is not declared for %d (declared: %s)" % (
                    exchange["content_type"], status, ", ".join(content)))
                return
        if answer is not None and media in content and "schema" in content[media]:
            errors = self.schemas.errors(content[media]["schema"], answer)
            if errors:
                self.problem(exchange, "the answer does not match its schema: %s" % errors)
        # The requests, where they are JSON.
        request_body = exchange.get("request_body")
        if not request_body or not openapi_support.is_json_type(exchange.get("request_content_type")):
            return
        try:
            request = json.loads(request_body)
        except ValueError:
            return
        if template.startswith("/v1/functions/"):
            self.check_request(exchange, self.request_schema(template, path), request, status, answer)
        elif template == "/v1/backtest":
            self.check_request(exchange, {"$ref": "#/components/schemas/BacktestRequest"}, request, status, answer)
        elif template == "/v1/batch" and status == 200 and isinstance(request, list) and isinstance(answer, list):
            for item, got in zip(request, answer):
                if not isinstance(item, dict) or not isinstance(got, dict):
                    continue
                named = item.get("function")
                if not isinstance(named, (str, int)) or isinstance(named, bool):
                    continue
                schema = self.request_schema(template, "/v1/functions/%s" % named)
                self.check_request(exchange, schema, item.get("request"), got.get("status"), got.get("answer"))


def main():
    ifhost, folder = sys.argv[1:3]
    document, _ = openapi_support.load_document(ifhost)
    checker = Checker(document)
    seen = set()
    exchanges = 0
    files = sorted(glob.glob(os.path.join(folder, "*.jsonl")))
    for name in files:
        with open(name, encoding="utf-8") as f:
            for line in f:
                if not line.strip():
                    continue
                exchange = json.loads(line)
                exchanges += 1
                # A soak's thousands of equal exchanges are checked once.
                key = json.dumps([exchange[k] for k in ("method", "path", "status", "content_type", "body",
                                                        "request_content_type", "request_body")])
                if key in seen:
                    continue
                seen.add(key)
                checker.check(exchange)
    print("%d exchanges recorded in %d files, %d different" % (exchanges, len(files), len(seen)))
    print("different exchanges checked, by route and status:")
    for (template, method), statuses in sorted(checker.counts.items()):
        print("  %-34s %-16s %5d  (%s)" % (template, method, sum(statuses.values()), ", ".join(
            "%d: %d" % (status, count) for status, count in sorted(statuses.items()))))
    print("JSON requests checked against their schema: %d the server took, %d it refused for a field" % (
        checker.requests["taken"], checker.requests["refused"]))
    if exchanges == 0:
        print("no exchange was recorded in " + folder)
        return 1
    if checker.problems:
        print("%d mismatches:" % len(checker.problems))
        for text in checker.problems:
            print("  " + text)
        return 1
    print("every answer matches the document")
    return 0


if __name__ == "__main__":
    sys.exit(main())
