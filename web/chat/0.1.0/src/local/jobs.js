// @ts-check
// The work a conversation started, beside the message that started it:
// the jobs read from the program's delivery records, their cards patched in
// place (keeping open folds, focus, typed answers and scrolled logs), their
// clocks, their activity logs, and the release that opens once it is ready.
import { escapeHtml as e } from '../../identity.js';
import { ACTIVE, ageText, elapsedText, totalText, waitingText } from '../model/jobs.js';
import { approvedLaunch, eventLine } from '../model/work.js';
import { jobCardHtml, permissionCardHtml, turnNoteHtml } from './cards.js';
import { formatTime } from '../../../../shared/dates.js';
import { keepFocus } from '../../../../shared/focus.js';

/** @param {any} ctx this computer's part: its state, elements and parts */
export function jobsPart(ctx) {
  const { L, host, page, api, entries, jobsBox } = ctx;

  /** @param {any} conversation @param {any} data */
  function update(conversation, data) {
    if (!conversation) return;
    if (conversation.id !== L.conversationId) {
      L.conversationId = conversation.id;
      L.jobs = [];
      L.turns = [];
      L.jobsSignature = '';
      L.workIds = {};
      L.consultId = null;
      L.createdProject = null;
      L.logs.clear();
      ctx.closeForm();
      L.modelPanelFor = '';
    }
    L.conversation = conversation;
    if (Array.isArray(data?.turns)) L.turns = data.turns;
    if (Array.isArray(data?.jobs) && !L.jobs.length) L.jobs = data.jobs.map(viewOf);
    entries.hidden = !!conversation.readOnly;
    ctx.drawIdentity();
    decorate();
    if (!L.busy) refreshJobs();
  }

  /** A bare job row is its own view. @param {any} row */
  function viewOf(row) {
    return row?.job ? row : { ...row, job: { ...row, id: row?.id ?? row?.jobId } };
  }

  async function refreshJobs() {
    const id = L.conversationId;
    if (!id || L.refreshing) return;
    L.refreshing = true;
    try {
      const answer = await api.jobs(id);
      if (id !== L.conversationId || L.disposed) return;
      L.jobs = (answer?.jobs ?? []).map(viewOf);
    } catch (error) {
      // The list comes with the conversation too; a failed refresh keeps it.
      if (/** @type {any} */ (error)?.status !== 404) page.notice(error?.message ?? '', true);
    } finally {
      L.refreshing = false;
    }
    for (const view of L.jobs) {
      const job = view.job;
      if (ACTIVE.has(job.state)) L.seenActive.add(job.id);
      if (job.state === 'released' && job.releaseId && L.seenActive.has(job.id) && !L.opened.has(job.id)) {
        L.opened.add(job.id);
        openRelease(job).catch((error) => page.notice(`The release is ready but did not open: ${error?.message}`, true));
      }
    }
    const signature = JSON.stringify(L.jobs.map((v) => {
      const j = v.job, a = j.activity ?? {};
      return [j.id, j.state, j.message, j.phase, (j.pendings ?? (j.pending ? [j.pending] : [])).map((/** @type {any} */ p) => p.requestId),
        j.session?.model, j.releaseId, a.lastStep, a.lastStepAt, a.lastNote, a.waiting, a.attempt?.number, j.runnerAlive, v.delegation?.at];
    }));
    if (signature !== L.jobsSignature) {
      L.jobsSignature = signature;
      decorate();
      for (const [jobId] of L.logs) {
        const view = L.jobs.find((v) => v.job.id === jobId);
        if (view && ACTIVE.has(view.job.state)) readLog(jobId);
      }
    }
  }

  function decorate() {
    if (L.disposed) return;
    page.keepingEnd(drawDecorations);
  }

  function drawDecorations() {
    const messages = page.messages();
    const drawn = new Set();
    for (const m of messages) {
      const slot = /** @type {HTMLElement | null} */ (host.querySelector(`.chat-decor[data-for="${CSS.escape(m.id)}"]`));
      if (!slot) continue;
      let markup = '';
      const starter = (m.jobs ?? []).find((/** @type {any} */ j) => j.turnId);
      const started = L.jobs.filter((v) => v.startMessageId === m.id || (starter && v.job.id === starter.jobId));
      for (const view of started) {
        drawn.add(view.job.id);
        markup += jobCardHtml(view);
      }
      for (const j of m.jobs ?? []) {
        if (j === starter || j.state !== 'released' || !j.releaseId) continue;
        markup += `<button type="button" class="chat-primary" data-local="open-release" data-job="${e(j.jobId)}">Open app: ${e(j.name || 'release')}</button>`;
      }
      const turn = L.turns.find((t) => t.replyMessageId === m.id && t.work);
      if (turn) markup += permissionCardHtml(turn);
      const asked = L.turns.find((t) => t.requestMessageId === m.id && t.kind !== 'job' && t.state !== 'replied');
      if (asked) markup += turnNoteHtml(asked);
      patch(slot, markup);
    }
    const rest = L.jobs.filter((v) => !drawn.has(v.job.id));
    patch(jobsBox, rest.map(jobCardHtml).join(''));
    tick();
  }

  /** Puts new markup in place, keeping open folds, focus, typed answers and log scrolling. @param {HTMLElement} box @param {string} markup */
  function patch(box, markup) {
    if (box.dataset.markup === markup) return;
    const typed = [...box.querySelectorAll('textarea[data-question]')].filter((t) => /** @type {HTMLTextAreaElement} */ (t).value);
    if (typed.length) {
      const still = typed.every((t) => markup.includes(`data-request="${/** @type {HTMLElement} */ (t).dataset.request}"`));
      if (still) return;
    }
    const open = new Set([...box.querySelectorAll('details[open][data-fold]')].map((d) => /** @type {HTMLElement} */ (d).dataset.fold));
    const giveFocusBack = keepFocus(box, { key: (node) => node.dataset.key });
    const logs = new Map([...box.querySelectorAll('.chat-log[data-job]')].map((l) => [/** @type {HTMLElement} */ (l).dataset.job, l]));
    box.dataset.markup = markup;
    box.innerHTML = markup;
    for (const fold of box.querySelectorAll('details[data-fold]')) {
      if (open.has(/** @type {HTMLElement} */ (fold).dataset.fold)) fold.setAttribute('open', '');
    }
    for (const slot of box.querySelectorAll('.chat-log[data-job]')) {
      const old = logs.get(/** @type {HTMLElement} */ (slot).dataset.job);
      if (old) {
        const top = old.scrollTop;
        slot.replaceWith(old);
        old.scrollTop = top;
      }
    }
    // The control that had the keyboard went with its card or note (work
    // allowed or declined, a turn stopped): the conversation goes on in the
    // composer, not from the top of the page.
    if (!giveFocusBack()) page.focusComposer();
  }

  function tick() {
    const now = Date.now();
    for (const node of host.querySelectorAll('[data-tick]')) {
      const el = /** @type {HTMLElement} */ (node);
      const job = L.jobs.find((v) => v.job.id === el.dataset.job)?.job;
      switch (el.dataset.tick) {
        case 'elapsed': if (job) el.textContent = elapsedText(job, now); break;
        case 'total': if (job) el.textContent = totalText(job, now); break;
        case 'waiting': if (job) { el.textContent = waitingText(job, now); el.hidden = !el.textContent; } break;
        case 'age': el.textContent = ageText(el.dataset.at ?? '', now); break;
        default: break;
      }
    }
  }

  /** @param {any} job */
  async function openRelease(job) {
    const answer = await api.openJob(/** @type {string} */ (L.conversationId), job.id);
    const address = approvedLaunch(answer);
    if (address.error) throw new Error(address.error);
    window.open(address.url, '_blank', 'noopener');
  }

  /** @param {string} jobId */
  async function readLog(jobId) {
    const box = /** @type {HTMLElement | null} */ (host.querySelector(`.chat-log[data-job="${CSS.escape(jobId)}"]`));
    if (!box) return;
    box.hidden = false;
    L.logs.set(jobId, true);
    const view = L.jobs.find((v) => v.job.id === jobId);
    try {
      const events = [];
      let cursor = 0;
      for (let pages = 0; pages < 5; pages += 1) {
        const answer = await api.job(/** @type {string} */ (L.conversationId), jobId, cursor);
        const job = answer?.job ?? answer;
        const got = job?.events ?? [];
        events.push(...got);
        if (got.length < 200 || job?.cursor === undefined || job.cursor === null || job.cursor === cursor) break;
        cursor = job.cursor;
      }
      const nearEnd = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
      const lines = events.map((ev) => {
        const line = eventLine(ev, view?.job?.activity ?? {});
        return line ? `<li><time>${e(formatTime(ev.at ?? ev.createdAt ?? Date.now(), { seconds: true }))}</time> ${e(line)}</li>` : '';
      }).join('');
      box.innerHTML = lines ? `<ol>${lines}</ol>` : '<p>Nothing recorded yet.</p>';
      if (nearEnd) box.scrollTop = box.scrollHeight;
    } catch (error) {
      box.textContent = `The activity could not be read: ${/** @type {any} */ (error)?.message}`;
    }
  }

  return { update, refreshJobs, decorate, tick, openRelease, readLog };
}
