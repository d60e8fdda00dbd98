// The test-mode fixture a check starts the program with: a folder naming the
// data folder the program keeps under the check's work folder and, for fake
// services that serve over TLS, a throwaway certificate for 127.0.0.1 that the
// program trusts in test mode.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

/** The fixture file's members before a check or a fake service adds its own. */
export function baseFixture(work) {
  return { origin: 'https://127.0.0.1:9', content: 'https://127.0.0.1:9/', certificate: 'cert.pem', data: join(work, 'data') };
}

/** Writes key.pem and cert.pem, a certificate for 127.0.0.1 good for a day, into `fixture`. */
export function makeCertificate(fixture) {
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-days', '1', '-keyout', join(fixture, 'key.pem'), '-out', join(fixture, 'cert.pem'),
  ], { stdio: 'ignore' });
}
