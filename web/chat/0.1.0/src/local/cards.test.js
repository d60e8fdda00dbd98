// The job card says a stopped job's reason once: in its alert, not again in
// the line about where the job stands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { jobCardHtml, turnNoteHtml } from './cards.js';

const count = (text, part) => text.split(part).length - 1;

test('a stopped job says its reason once, and a running job keeps its message beside its stage', () => {
  const grant = 'Direct work needs a grant for the project folders.';
  const cases = [
    { job: { id: 'j1', state: 'blocked', phase: 'prepare', message: grant, blocker: { message: grant, action: 'Grant a folder in Devices.' } }, once: [grant, 'Grant a folder in Devices.'], line: 'Last: Preparing the folder' },
    { job: { id: 'j2', state: 'failed', message: 'The check of the title failed.' }, once: ['The check of the title failed.'], line: null },
    { job: { id: 'j3', state: 'blocked', phase: 'build', message: 'Stopped at the check.', blocker: { message: grant } }, once: [grant, 'Stopped at the check.'], line: 'Last: Stopped at the check.' },
    { job: { id: 'j4', state: 'running', phase: 'agent', message: 'Writing the page.' }, once: ['Writing the page.'], line: 'Now: Building · Writing the page.' },
  ];
  for (const { job, once, line } of cases) {
    const html = jobCardHtml({ job });
    for (const sentence of once) assert.equal(count(html, sentence), 1, `${job.id}: “${sentence}” once in ${html}`);
    if (line) assert.equal(count(html, `<p>${line}</p>`), 1, `${job.id}: ${line}`);
    else assert.doesNotMatch(html, /<p>Last:/, job.id);
  }
});

test('the advice after a failure stands apart from its message, with the command it names shown as code', () => {
  const action = 'Open a terminal, run `claude`, and sign in with /login. Then resume the job.';
  const turn = turnNoteHtml({ id: 't1', state: 'blocked', message: 'Claude Code is not signed in on this computer.', blocker: { action } });
  const job = jobCardHtml({ job: { id: 'j1', state: 'blocked', message: 'Not signed in.', blocker: { message: 'Not signed in.', action } } });
  for (const html of [turn, job]) {
    assert.match(html, /<span class="chat-alert-action">Open a terminal, run <code>claude<\/code>, and sign in/);
    assert.doesNotMatch(html, /`/);
  }
  // A lone backquote is no code span, and markup in the sentence stays text.
  assert.match(turnNoteHtml({ id: 't2', state: 'failed', message: 'It printed ` and <b>', blocker: {} }), /It printed ` and &lt;b&gt;/);
});
