// The pure parts of this computer's work cards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ageText, durationText, totalText, waitingText } from './jobs.js';
import { approvedLaunch, eventLine, projectNameFrom, shorten } from './work.js';

test('only a verified loopback site of a high port is opened', () => {
  const launch = (url, extra = {}) => ({ runtime: { state: 'running' }, launch: { kind: 'site', url }, ...extra });
  assert.deepEqual(approvedLaunch(launch('http://127.0.0.1:5173/')), { url: 'http://127.0.0.1:5173/' });
  for (const refused of [
    launch('http://127.0.0.1:8300/'), launch('http://127.0.0.1:8400/'), launch('http://localhost:5173/'),
    launch('http://user@127.0.0.1:5173/'), launch('http://127.0.0.1:80/'), launch('https://127.0.0.1:5173/'),
    launch('http://127.0.0.1/'), launch('http://127.0.0.1:5173/', { runtime: { state: 'stopped' } }), null,
  ]) {
    assert.deepEqual(approvedLaunch(refused), { error: 'No verified local runtime is ready.' }, JSON.stringify(refused));
  }
});

test('project names made from release names', () => {
  assert.equal(projectNameFrom('  My App!! beta.git  '), 'My-App-beta-git');
  assert.equal(projectNameFrom('....'), 'project');
  assert.equal(projectNameFrom('--a..b--'), 'a.b');
  assert.equal(projectNameFrom('x'.repeat(80)).length, 64);
});

test('durations, ages and the working time over attempts', () => {
  assert.equal(durationText(-5), '0 s');
  assert.equal(durationText(59_400), '59 s');
  assert.equal(durationText(61_000), '1 min 1 s');
  assert.equal(durationText(3_720_000), '1 h 2 min');
  const now = Date.parse('2026-01-01T00:10:00Z');
  assert.equal(ageText('2026-01-01T00:09:58Z', now), 'just now');
  assert.equal(ageText('2026-01-01T00:09:00Z', now), '1 min 0 s ago');
  assert.equal(ageText('', now), '');
  const job = { state: 'running', activity: { attempt: { number: 2, startedAt: '2026-01-01T00:09:00Z' }, totals: { activeMs: 120_000 } } };
  assert.equal(totalText(job, now), '3 min 0 s');
});

test('what a job waits on comes from its recorded state', () => {
  const now = Date.parse('2026-01-01T00:10:00Z');
  assert.equal(waitingText({ state: 'waiting-input', pendings: [{}, {}] }, now), 'Waiting for you: 2 requests');
  assert.equal(waitingText({ state: 'queued', runnerAlive: false }, now), 'Waiting for the runner to start');
  assert.equal(waitingText({ state: 'running', runnerAlive: false }, now), 'The runner is not going; nothing is running for this job right now');
  assert.equal(waitingText({ state: 'running', activity: { lastActivityAt: '2026-01-01T00:08:00Z' } }, now), 'No activity from Claude Code for 2 min 0 s');
  assert.equal(waitingText({ state: 'running', activity: { lastActivityAt: '2026-01-01T00:09:30Z' } }, now), '');
});

test('activity lines of job events', () => {
  const activity = { folder: '/home/p/app', scratch: '/tmp/s' };
  const cases = [
    [{ kind: 'phase', data: { phase: 'verify', message: 'two checks' } }, 'Stage: Verifying in a browser · two checks'],
    [{ kind: 'tool', data: { summary: 'Edit /home/p/app/src/main.js' } }, 'Edit project folder › src/main.js'],
    [{ kind: 'tool-result', data: { ok: true } }, ''],
    [{ kind: 'permission-decision', data: { by: 'person', decision: 'allow-for-job', tool: 'Bash' } }, 'You allowed: Bash (for this job)'],
    [{ kind: 'permission-decision', data: { by: 'policy', reason: 'outside the folder' } }, 'Refused by the grant: outside the folder'],
    [{ kind: 'artifact', data: { files: 1 } }, 'Packaged 1 file'],
    [{ kind: 'exit', data: {} }, 'Claude Code ended (exit code unknown)'],
    [{ kind: 'ended', data: { state: 'canceled', message: 'by you' } }, 'Ended: Stopped · by you'],
    [{ kind: 'mystery' }, 'mystery'],
  ];
  for (const [event, line] of cases) assert.equal(eventLine(event, activity), line, event.kind);
  assert.equal(shorten('C:\\work\\app\\x.js', { folder: 'C:/work/app' }), 'project folder › x.js');
});
