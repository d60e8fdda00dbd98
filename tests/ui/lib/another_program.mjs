// Another program of this computer speaking to a running release's server
// as plain HTTP: it names the release's own page as its origin, as any
// local program can.
import { request as httpRequest } from 'node:http';

/** The status and JSON answer of one request to the release on `port`. */
export function askAsAnotherProgram(port, method, path, body) {
  return new Promise((resolve, reject) => {
    const sent = body === undefined ? '' : JSON.stringify(body);
    const call = httpRequest({ host: '127.0.0.1', port, method, path, headers: {
      Host: `127.0.0.1:${port}`, Origin: `http://127.0.0.1:${port}`, 'Sec-Fetch-Site': 'same-origin',
      'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(sent) } }, (answer) => {
      let text = '';
      answer.on('data', (chunk) => { text += chunk; });
      answer.on('end', () => resolve({ status: answer.statusCode, body: text ? JSON.parse(text) : null }));
    });
    call.on('error', reject);
    call.end(sent);
  });
}
