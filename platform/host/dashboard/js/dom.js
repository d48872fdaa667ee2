// DOM helpers. Every text from an answer, the reference data or the URL goes in as
// textContent or an attribute value, never as markup.

// el('td', {className: 'num', dataset: {key: 'beta'}}, 'text', child, ...)
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'className') node.className = value;
    else if (name === 'text') node.textContent = value;
    else if (name === 'htmlFor') node.htmlFor = value;
    else if (name === 'dataset') Object.assign(node.dataset, value);
    else if (name.startsWith('on') && typeof value === 'function') {
      node.addEventListener(name.slice(2), value);
    } else if (name === 'value' || name === 'checked' || name === 'selected' || name === 'disabled') {
      node[name] = value;
    } else node.setAttribute(name, value === true ? '' : String(value));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

// 20241231 → 2024-12-31; anything that is not eight digits stays as it is.
export function showDate(value) {
  const text = String(value ?? '');
  return /^\d{8}$/.test(text) ? `${text.slice(0, 4)}-${text.slice(4, 6)}-${text.slice(6)}` : text;
}

// 2024-12-31 (or 20241231) → 20241231; null when it is neither.
export function apiDate(text) {
  const t = String(text ?? '').trim();
  if (/^\d{4}-\d{2}-\d{2}$/.test(t)) return t.replaceAll('-', '');
  if (/^\d{8}$/.test(t)) return t;
  return null;
}

let idCounter = 0;
export function uniqueId(prefix) {
  idCounter += 1;
  return `${prefix}-${idCounter}`;
}

// A labelled control: <div class="field"><label for=id>label</label>control</div>.
export function field(labelText, control, hint) {
  if (!control.id) control.id = uniqueId('f');
  const box = el('div', {className: 'field'}, el('label', {htmlFor: control.id, text: labelText}), control);
  if (hint) {
    const hintId = uniqueId('h');
    control.setAttribute('aria-describedby', hintId);
    box.append(el('small', {id: hintId, className: 'hint', text: hint}));
  }
  return box;
}

export function select(options, value) {
  const node = el('select');
  for (const option of options) {
    node.append(el('option', {value: option.value, text: option.label}));
  }
  if (value !== undefined && ![...node.options].some((o) => o.value === value)) {
    node.append(el('option', {value, text: value}));
  }
  if (value !== undefined) node.value = value;
  return node;
}
