// Reading the service's typed answers ({function, outcome, missing, result}) and
// writing the typed requests. A number of an answer is kept as a Figure: its value,
// which the charts and the sorting read, and the text the JSON gave it in, which a
// CSV holds, so that it neither loses nor invents a digit (docs/dashboard.md).

export class Figure {
  constructor(value, text) {
    this.value = value;
    this.text = text;
  }

  toString() {
    return this.text;
  }

  valueOf() {
    return this.value;
  }
}

// A JSON text with every number a Figure (throws when it is not JSON). The reviver
// sees each number's own text (context.source); a browser without it falls back to
// the number's shortest form.
export function parseFigures(raw) {
  const keepText = (key, value, context) => {
    if (typeof value !== 'number') return value;
    return new Figure(value, context && typeof context.source === 'string' ? context.source : String(value));
  };
  return JSON.parse(raw, keepText);
}

// The typed answer with every number a Figure.
export function readAnswer(raw) {
  let body;
  try {
    body = parseFigures(raw);
  } catch {
    return {outcome: null, missing: [], result: {}, problem: 'The answer is not JSON.'};
  }
  const object = (v) => (v && typeof v === 'object' && !Array.isArray(v) && !(v instanceof Figure) ? v : null);
  return {
    outcome: object(body?.outcome),
    missing: Array.isArray(body?.missing) ? body.missing : [],
    result: object(body?.result) ?? {},
    problem: null,
  };
}

// The text of an answer's value as a cell shows it ('' for none).
export function textOf(value) {
  if (value === undefined || value === null) return '';
  if (value instanceof Figure) return value.text;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

// The number of an answer's value (a chart's point, a sort key), or null.
export function num(value) {
  if (value instanceof Figure) return Number.isFinite(value.value) ? value.value : null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string' || value.trim() === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

// The rows at `path` of a result (['positionset', 'position']): an array of objects,
// [] when any step is missing.
export function rowsAt(result, ...path) {
  let node = result;
  for (const step of path) node = node && typeof node === 'object' ? node[step] : undefined;
  return Array.isArray(node) ? node.filter((row) => row && typeof row === 'object') : [];
}

// The object at `path`, or null.
export function objectAt(result, ...path) {
  let node = result;
  for (const step of path) node = node && typeof node === 'object' ? node[step] : undefined;
  return node && typeof node === 'object' && !Array.isArray(node) ? node : null;
}

// ---- typed requests -----------------------------------------------------------------

const INTEGER = /^[+-]?\d+$/;
const REAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// A field's text as the request's JSON value: a number where the text is one of its
// kind, the text itself otherwise, so that the service names what is wrong with it
// (bad_field) rather than the page guessing.
//   kind: 'int' | 'real' | 'date' | 'ids' | 'flag' | 'text'
export function typedValue(kind, text) {
  const t = String(text ?? '').trim();
  switch (kind) {
    case 'int':
      return INTEGER.test(t) && Number.isSafeInteger(Number(t)) ? Number(t) : t;
    case 'real':
      return REAL.test(t) && Number.isFinite(Number(t)) ? Number(t) : t;
    case 'date':
      return /^\d{8}$/.test(t) ? Number(t) : t;
    case 'ids': {
      const items = t.split(',').map((s) => s.trim());
      if (!items.every((s) => INTEGER.test(s) && Number.isSafeInteger(Number(s)))) return t;
      return items.length === 1 ? Number(items[0]) : items.map(Number);
    }
    default:
      return String(text ?? '');
  }
}
