// Reading the answers: the text functions' XML and the message functions' record
// sets. Values stay the answer's own text: a number is shown and written to CSV
// with the digits the answer has.

// {root, code, msg, missing: [{scheme, code, date}]} of a text function's answer;
// code is null when the text is no XML or has no ErrorMsg.
export function readXml(text) {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) {
    return {root: null, code: null, msg: 'The answer is not XML.', missing: []};
  }
  const root = doc.documentElement;
  const error = doc.getElementsByTagName('ErrorMsg')[0];
  const missing = [];
  for (const stock of doc.getElementsByTagName('stock')) {
    const parent = stock.parentElement;
    // Missing quotes are <stocks><stock c d/>: request echoes carry code= instead.
    if (!stock.hasAttribute('c') || !parent || parent.tagName !== 'stocks') continue;
    missing.push({
      scheme: parent.getAttribute('scheme') ?? '',
      code: stock.getAttribute('c') ?? '',
      date: stock.getAttribute('d') ?? '',
    });
  }
  return {
    root,
    code: error ? error.getAttribute('code') : null,
    msg: error ? (error.getAttribute('msg') ?? '') : 'The answer has no ErrorMsg.',
    missing,
  };
}

// Rows of the elements named `tag` (document order): each an object of its attributes.
export function rowsOf(root, tag) {
  if (!root) return [];
  return [...root.getElementsByTagName(tag)].map((node) => {
    const row = {};
    for (const attr of node.attributes) row[attr.name] = attr.value;
    return row;
  });
}

// The record sets of a message function's answer, every value as text: a number as
// the answer wrote it (the parser's source text), a string as it is.
export function readRecordSets(text) {
  const keepSource = (key, value, context) => {
    if (typeof value === 'number') return context && typeof context.source === 'string' ? context.source : String(value);
    if (value === null) return '';
    return value;
  };
  const body = JSON.parse(text, keepSource);
  const sets = Array.isArray(body.record_sets) ? body.record_sets : [];
  return sets.map((set) => ({
    name: String(set.name ?? ''),
    fields: (set.fields ?? []).map(String),
    records: (set.records ?? []).map((record) => record.map((v) => (typeof v === 'object' ? JSON.stringify(v) : String(v)))),
  }));
}

// A record set's records as objects by field name.
export function recordObjects(set) {
  return set.records.map((record) => Object.fromEntries(set.fields.map((f, i) => [f, record[i] ?? ''])));
}

// A number of the answer for a chart (display only), or null.
export function num(text) {
  if (text === undefined || text === null || text === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}
