// The fake hosted workspace (elvast_fake_workspace, named by FAKE_WORKSPACE)
// for tests that drive the built program: its site page in the main-site
// tab, the device sign-in and the Memory routes sync uses, over TLS with a
// certificate the fixture of each program trusts.
import { spawn } from 'node:child_process';
import { request } from 'node:https';
import { writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { join } from 'node:path';

export const PERSON = { id: 'acct-1', email: 'person@example.test' };
// The fake's fixed token of the account (its --token default).
const TOKEN = 'workspace-token';

/** Starts the fake; gives {origin, website, control(body), state(), log(), stop()}. */
export async function startWorkspace() {
  const program = process.env.FAKE_WORKSPACE;
  if (!program) throw new Error('FAKE_WORKSPACE must name the fake workspace program.');
  const child = spawn(program, ['--account', PERSON.id, '--email', PERSON.email], { stdio: ['pipe', 'pipe', 'inherit'] });
  const hello = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the fake workspace ended (${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
  });
  const origin = `https://127.0.0.1:${hello.port}`;
  const ask = (method, path, body, headers = {}) => new Promise((resolve, reject) => {
    const call = request(`${origin}${path}`, { method, ca: hello.certificate, headers: { 'Content-Type': 'application/json', ...headers } }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString() || '{}')));
    });
    call.on('error', reject);
    call.end(body === undefined ? undefined : JSON.stringify(body));
  });
  let exited = false;
  child.once('exit', () => { exited = true; });
  return {
    origin,
    website: `${origin}/elvast/`,
    certificate: hello.certificate,
    control: (body) => ask('POST', '/fake/control', body),
    state: () => ask('GET', '/fake/state'),
    log: () => ask('GET', '/fake/log'),
    /** Asks the workspace's Memory routes as the account does, as another of its computers would. */
    memory: (method, route, body, headers = {}) => ask(method, `/elvast/client/api/memory/${route}`, body,
      { Authorization: `Bearer ${TOKEN}`, 'X-Elvast-Account': PERSON.id, ...headers }),
    // A test may stop the workspace early, to see it go away; stopping it again does nothing.
    stop: () => new Promise((resolve) => {
      if (exited) return resolve();
      child.once('exit', resolve);
      child.stdin.end();
    }),
  };
}

/**
 * Writes the test-mode fixture of a work folder (from makeWorkFolder with no
 * certificate of its own) so the program's hosted site, its Games sign-in and
 * its workspace are the fake.
 */
export function useWorkspace(folder, workspace) {
  writeFileSync(join(folder.fixture, 'cert.pem'), workspace.certificate);
  writeFileSync(join(folder.fixture, 'fixture.json'), JSON.stringify({
    origin: workspace.origin, content: `${workspace.origin}/`, certificate: 'cert.pem',
    website: workspace.website, data: join(folder.work, 'data'),
  }));
}
