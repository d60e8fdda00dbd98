// The fake games service (tests/fakes/games_service) over a fixture folder:
// it writes the fixture, serves the Games sign-in, the packs and the
// published Games extension, and takes the test's own requests under /fake/.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import { waitFor } from './program.mjs';

/**
 * Starts the service for `account` ({id, email}); gives {port, cert, key,
 * approve(code), holdExtension(held), stop()}.
 */
export async function startGamesService(fixture, account) {
  const child = spawn(process.env.FAKE_GAMES_SERVICE, [
    '--folder', fixture, '--player', process.env.FAKE_GAMES_PLAYER,
    ...(account ? ['--account', account.id, '--email', account.email] : []),
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (data) => { out += data; });
  const port = Number(await waitFor(() => /^ready (\d+)/m.exec(out)?.[1], 15000, 'the games service'));
  const cert = readFileSync(join(fixture, 'cert.pem'));
  const post = (path, body) => new Promise((resolve, reject) => {
    const call = request({ host: '127.0.0.1', port, path, method: 'POST', ca: cert, headers: { 'Content-Type': 'application/json' } },
      (response) => { response.resume(); response.statusCode < 300 ? resolve() : reject(new Error(`${path} ${response.statusCode}`)); });
    call.on('error', reject);
    call.end(JSON.stringify(body));
  });
  return {
    port,
    cert,
    key: readFileSync(join(fixture, 'key.pem')),
    approve: (code) => post('/fake/approve', { code }),
    // While held, the published player program trickles and keeps its last part back.
    holdExtension: (hold) => post('/fake/hold-extension', { hold }),
    stop: () => child.kill(),
  };
}
