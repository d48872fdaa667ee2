// Downloads through Blob URLs (the page's policy allows blob: and nothing inline).

export function saveText(filename, text, type) {
  const url = URL.createObjectURL(new Blob([text], {type}));
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has its own reference to the blob by now.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function csvCell(text) {
  const t = String(text ?? '');
  return /[",\r\n]/.test(t) ? `"${t.replaceAll('"', '""')}"` : t;
}

// RFC 4180 lines with a byte order mark, so that spreadsheets read the UTF-8 names.
export function toCsv(header, rows) {
  const lines = [header.map(csvCell).join(',')];
  for (const row of rows) lines.push(row.map(csvCell).join(','));
  return '\ufeff' + lines.join('\r\n') + '\r\n';
}
