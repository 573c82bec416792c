// Comment documents are sometimes UTF-8 that a server or proxy read as
// single-byte text, so Chinese shows as runs such as "ä¸­æ–‡". Such text is
// repaired by taking each character's code as one byte and decoding the
// bytes as UTF-8 again.
//
// The repair must never damage genuine text: "café" also holds "é". So it
// runs only when every character fits in one byte (a real mis-decoding
// cannot produce anything else) and the bytes are strict UTF-8; any
// invalid sequence means the text was never UTF-8 bytes and stays as is.
const TELL_TALE = /[ÃÂæçåäèéêëîïð]/;

export function repairMisdecodedText(text) {
  if (typeof text !== 'string' || !TELL_TALE.test(text)) return text;
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code > 0xff) return text;
    bytes[i] = code;
  }
  let decoded;
  try {
    decoded = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return text;
  }
  const cleaned = decoded.replaceAll('\0', '').trim();
  return cleaned === '' ? text : cleaned;
}
