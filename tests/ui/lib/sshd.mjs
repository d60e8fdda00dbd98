// A real sshd on loopback for the checks that connect a kept computer: a
// throwaway host key, an authorized_keys file the test writes the program's
// public key into, and a home of its own so the sessions read none of the
// test account's start-up files.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './program.mjs';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
}

const accepts = (port) => new Promise((resolve) => {
  const socket = connect(port, '127.0.0.1');
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});

/** Gives {user, port, fingerprint, authorize(publicKey), stop()}. */
export async function startSshd() {
  const folder = mkdtempSync(join(tmpdir(), 'elvast-ui-sshd-'));
  const home = join(folder, 'home');
  mkdirSync(home);
  // sshd started as root insists on its privilege separation folder.
  if (process.getuid() === 0) mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
  const key = join(folder, 'host_key');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]);
  const fingerprint = execFileSync('ssh-keygen', ['-lf', `${key}.pub`], { encoding: 'utf8' }).split(' ')[1];
  const authorized = join(folder, 'authorized_keys');
  writeFileSync(authorized, '');
  const port = await freePort();
  writeFileSync(join(folder, 'sshd_config'), [
    `Port ${port}`, 'ListenAddress 127.0.0.1', `HostKey ${key}`, `AuthorizedKeysFile ${authorized}`, `SetEnv HOME=${home}`,
    'StrictModes no', 'UsePAM no', 'PasswordAuthentication no', 'KbdInteractiveAuthentication no',
    'PermitRootLogin prohibit-password', 'PidFile none', 'LogLevel ERROR', ''].join('\n'));
  const daemon = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', join(folder, 'sshd_config')], { stdio: ['ignore', 'ignore', 'inherit'] });
  let ended = false;
  daemon.on('exit', () => { ended = true; });
  await waitFor(async () => {
    if (ended) throw new Error('sshd ended at start');
    return accepts(port);
  }, 10000, 'sshd listening');
  return {
    user: userInfo().username,
    port,
    home,
    fingerprint,
    authorize: (publicKey) => writeFileSync(authorized, `${publicKey.trim()}\n`),
    authorized: () => readFileSync(authorized, 'utf8'),
    stop() {
      daemon.kill('SIGTERM');
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
