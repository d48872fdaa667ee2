"""What both OpenAPI tests share: the document as `ifhost openapi` prints it, schema
validators with the document as the base of every $ref, and the operation a request
goes to (an exact path before a template)."""

import collections
import json
import re
import subprocess

import jsonschema
from jsonschema import Draft202012Validator


def load_document(ifhost):
    text = subprocess.run([ifhost, "openapi"], check=True, capture_output=True).stdout
    return json.loads(text.decode("utf-8")), text


class Schemas:
    """Validators of the document's schemas, one a JSON pointer, made once."""

    def __init__(self, document):
        self.document = document
        self.resolver = jsonschema.RefResolver(base_uri="", referrer=document)
        self.validators = {}

    def validator(self, schema):
        """A validator of `schema` (a schema of the document, or {"$ref": ...})."""
        key = json.dumps(schema, sort_keys=True)
        if key not in self.validators:
            self.validators[key] = Draft202012Validator(schema, resolver=self.resolver)
        return self.validators[key]

    def component(self, name):
        return self.validator({"$ref": "#/components/schemas/" + name})

    def errors(self, schema, value):
        """The messages of what is wrong with `value`, the most telling first."""
        errors = list(self.validator(schema).iter_errors(value))
        if not errors:
            return []
        best = jsonschema.exceptions.best_match(errors)
        # Of an anyOf (the answer of any function), the branch that came closest: the
        # one whose errors lie deepest in the value.
        while best.context:
            branches = collections.defaultdict(list)
            for error in best.context:
                branches[error.relative_schema_path[0]].append(error)
            closest = max(branches.values(), key=lambda errs: min(len(e.absolute_path) for e in errs))
            best = jsonschema.exceptions.best_match(closest)
        where = "/".join(str(p) for p in best.absolute_path)
        return ["at /%s: %s" % (where, best.message[:300])]

    def resolve(self, node):
        """A $ref object of the document replaced by what it points at."""
        while isinstance(node, dict) and "$ref" in node:
            node = pointer(self.document, node["$ref"])
        return node


def pointer(document, ref):
    if not ref.startswith("#/"):
        raise KeyError("not a reference into the document: " + ref)
    node = document
    for part in ref[2:].split("/"):
        part = part.replace("~1", "/").replace("~0", "~")
        if isinstance(node, list):
            node = node[int(part)]
        else:
            node = node[part]
    return node


def media_type(value):
    return (value or "").split(";")[0].strip().lower()


def is_json_type(value):
    t = media_type(value)
    return t == "application/json" or t.endswith("+json")


class Router:
    """Finds the path of the document a request's path is: an exact path first, then
    the templates with the most literal text; a parameter is one segment unless its
    schema's pattern says otherwise."""

    def __init__(self, document):
        self.exact = {}
        self.templates = []
        for path, item in document["paths"].items():
            if "{" not in path:
                self.exact[path] = path
                continue
            parameters = {}
            for operation in item.values():
                for parameter in operation.get("parameters", []):
                    if parameter.get("in") == "path":
                        parameters[parameter["name"]] = parameter.get("schema", {}).get("pattern")
            regex = ""
            literal = 0
            for piece in re.split(r"(\{[^}]+\})", path):
                if piece.startswith("{"):
                    pattern = parameters.get(piece[1:-1])
                    if pattern:
                        regex += "(?:" + pattern.lstrip("^").rstrip("$") + ")"
                    else:
                        regex += "[^/]+"
                else:
                    regex += re.escape(piece)
                    literal += len(piece)
            self.templates.append((literal, path, re.compile("^" + regex + "$")))
        self.templates.sort(key=lambda t: -t[0])

    def route(self, path):
        path = path.split("?")[0]
        if path in self.exact:
            return path
        for _, template, regex in self.templates:
            if regex.match(path):
                return template
        return None


def function_names(document):
    """Number (as text) -> name of every function the document describes."""
    names = {}
    for name, schema in document["components"]["schemas"].items():
        if name.endswith(".answer"):
            properties = schema["properties"]
            names[str(properties["number"]["const"])] = properties["function"]["const"]
    return names
