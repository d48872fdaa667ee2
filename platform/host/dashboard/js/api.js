// The page's client of the /v1 API. A 401 asks the person for the token (kept in
// sessionStorage only, sent as a bearer token) and repeats the request with it.

const TOKEN_KEY = 'ifhedge.token';

export class ApiError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

function storedToken() {
  try {
    return sessionStorage.getItem(TOKEN_KEY) || '';
  } catch {
    return '';
  }
}

function storeToken(token) {
  try {
    if (token) sessionStorage.setItem(TOKEN_KEY, token);
    else sessionStorage.removeItem(TOKEN_KEY);
  } catch {
    // Storage refused (private mode): the token lives as long as this request.
  }
}

let pendingAsk = null;

// Resolves with the token typed in, or null when the person cancels. Concurrent
// refusals share one dialog.
function askToken(problem) {
  if (pendingAsk) return pendingAsk;
  const dialog = document.getElementById('token-dialog');
  const form = document.getElementById('token-form');
  const input = document.getElementById('token-input');
  const cancel = document.getElementById('token-cancel');
  document.getElementById('token-problem').textContent = problem;
  input.value = '';
  pendingAsk = new Promise((resolve) => {
    const done = (token) => {
      form.removeEventListener('submit', onSubmit);
      cancel.removeEventListener('click', onCancel);
      dialog.removeEventListener('cancel', onCancel);
      if (dialog.open) dialog.close();
      input.value = '';
      pendingAsk = null;
      resolve(token);
    };
    const onSubmit = (event) => {
      event.preventDefault();
      done(input.value.trim() || null);
    };
    const onCancel = (event) => {
      event.preventDefault();
      done(null);
    };
    form.addEventListener('submit', onSubmit);
    cancel.addEventListener('click', onCancel);
    dialog.addEventListener('cancel', onCancel);
    dialog.showModal();
    input.focus();
  });
  return pendingAsk;
}

async function errorOf(response) {
  let code = `http_${response.status}`;
  let message = response.statusText || `HTTP ${response.status}`;
  try {
    const body = await response.json();
    if (body && body.error) {
      code = String(body.error.code ?? code);
      message = String(body.error.message ?? message);
    }
  } catch {
    // Not the error shape: the status says it.
  }
  return new ApiError(response.status, code, message);
}

// One request; answers {text, contentType} of a 200, throws ApiError otherwise
// (and the AbortError of a cancelled request as it is).
export async function request(path, {method = 'GET', body, contentType, accept, signal} = {}) {
  let refused = false;
  for (;;) {
    const headers = {};
    if (contentType) headers['Content-Type'] = contentType;
    if (accept) headers.Accept = accept;
    const token = storedToken();
    if (token) headers.Authorization = `Bearer ${token}`;
    const response = await fetch(path, {method, body, headers, signal, cache: 'no-store'});
    if (response.status === 401) {
      const hadToken = token !== '';
      storeToken('');
      const asked = await askToken(hadToken || refused ? 'The token was refused. Try again.' : '');
      if (asked === null) throw new ApiError(401, 'unauthorized', 'No token: the service needs one.');
      storeToken(asked);
      refused = true;
      continue;
    }
    if (!response.ok) throw await errorOf(response);
    return {text: await response.text(), contentType: response.headers.get('Content-Type') || ''};
  }
}

export function forgetToken() {
  storeToken('');
}
