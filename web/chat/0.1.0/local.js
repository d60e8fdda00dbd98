// @ts-check
// What only this computer's Chat shows: the work a conversation started,
// beside the message that started it (job cards with their stages,
// questions and permission requests, turn notes, proposed work), the "Run
// work" and "Consult an agent" forms, a turn's recorded context, and the
// inspector with the agent's profile, the provider and model, the project
// and the Memory the agent reads. Jobs are the program's delivery records:
// nothing here infers a state or a permission from a message's text.
import { avatarHtml, escapeHtml as e, presenceOf } from './identity.js';
import { ensureStylesheet, memoryReferences } from './app.js';
import { mountProviders } from './providers.js';
import { mountProfile } from './profile.js';
import { chatApi } from './api.js';

const ACTIVE = new Set(['queued', 'running', 'waiting-input']);
const RESUMABLE = new Set(['blocked', 'failed', 'interrupted', 'canceled']);
const CLAUDE_EFFORTS = ['low', 'medium', 'high', 'xhigh', 'max'];
const CHATGPT_EFFORTS = ['none', 'minimal', 'low', 'medium', 'high', 'xhigh'];

/**
 * @param {HTMLElement} host
 * @param {any} shell
 * @param {{current: () => any, changed: () => Promise<any>, notice: (text: string, error?: boolean) => void,
 *   messages: () => any[], openDetails: (section?: string) => void, agents: () => any[], open: (id: string) => void}} page
 */
export function attach(host, shell, page) {
  const L = {
    disposed: false, busy: false, conversationId: /** @type {string | null} */ (null), conversation: /** @type {any} */ (null),
    turns: /** @type {any[]} */ ([]), jobs: /** @type {any[]} */ ([]), seenActive: new Set(), opened: new Set(),
    claudeFound: /** @type {boolean | null} */ (null), jobsSignature: '', refreshing: false,
    form: /** @type {'work' | 'consult' | 'context' | null} */ (null), workIds: /** @type {any} */ ({}), consultId: /** @type {string | null} */ (null),
    createdProject: /** @type {any} */ (null), logs: new Map(), catalogue: /** @type {any} */ (null),
    projects: /** @type {any[]} */ ([]), pickedProject: '', modelPanelFor: '', memoryFor: '', memoryFailed: false,
  };
  ensureStylesheet('profile.css');
  const api = chatApi((/** @type {string} */ route, /** @type {any} */ options) => shell.request(route, options));

  // ---- The local section and the menu ------------------------------------
  const section = document.createElement('div');
  section.className = 'chat-local chat-local-owned';
  section.hidden = true;
  section.innerHTML = localSectionHtml();
  const compose = host.querySelector('#chat-compose');
  compose?.before(section);
  const menu = /** @type {HTMLElement} */ (host.querySelector('#chat-options'));
  const entries = document.createElement('div');
  entries.className = 'chat-local-menu';
  entries.innerHTML = '<button type="button" role="menuitem" data-local="project">Project…</button>'
    + '<button type="button" role="menuitem" data-local="models">Model and provider…</button>'
    + '<button type="button" role="menuitem" data-local="run">Run work…</button>'
    + '<button type="button" role="menuitem" data-local="consult">Consult an agent…</button><hr>';
  menu.prepend(entries);
  const identity = /** @type {HTMLElement} */ (host.querySelector('#chat-identity'));
  const jobsBox = /** @type {HTMLElement} */ (host.querySelector('#chat-jobs'));
  jobsBox.classList.add('chat-local-owned');
  const $ = (/** @type {string} */ sel) => /** @type {HTMLElement} */ (section.querySelector(sel));

  // ---- The inspector ------------------------------------------------------
  const inspector = document.createElement('div');
  inspector.className = 'chat-inspector chat-local-owned';
  inspector.innerHTML = `<section class="chat-card" id="chat-agent-card"><div id="chat-profile"></div></section>
<section class="chat-card" id="chat-memory-card"><h3>Memory and context</h3><div id="chat-memory-body"></div></section>
<details class="chat-card chat-fold" id="chat-conversation-fold" open><summary>This conversation</summary>
  <section id="chat-model-panel"><h3>Provider and model</h3>
    <p class="chat-hint">For the next turns of this conversation. Jobs build separately with Claude Code and the Builder's own model; a job that is going keeps the model it started with. Every turn and job reports the model the provider actually ran as.</p>
    <div id="chat-providers"></div>
    <label class="chat-field">Model<select id="chat-model" disabled></select></label>
    <label class="chat-field">Effort<select id="chat-effort" disabled></select></label>
    <p id="chat-model-note" class="chat-hint"></p>
    <div class="chat-row-buttons"><button type="button" class="chat-primary" data-local="use-model" disabled>Use for this conversation</button><button type="button" class="chat-quiet" data-local="check-model" disabled>Check with the provider</button></div>
  </section>
  <section id="chat-project-panel"><h3>Project</h3>
    <p class="chat-hint">The application this conversation continues: its next build changes that project's latest release, and its notes in Memory go to the Builder. A conversation keeps its first project; another project is another chat.</p>
    <select id="chat-project" aria-label="Project"></select>
    <p id="chat-project-note" class="chat-hint"></p>
    <button type="button" class="chat-quiet" data-local="use-project">Use this project</button>
  </section>
  <section id="chat-shared"></section>
</details>`;
  const detailsBody = /** @type {HTMLElement} */ (host.querySelector('#chat-details-body'));
  const inspectorPart = (/** @type {string} */ sel) => /** @type {HTMLElement} */ (inspector.querySelector(sel));
  /** @type {any} */ let providers = null;
  const profile = mountProfile(inspectorPart('#chat-profile'), shell, {
    notice: page.notice,
    openConversation: (/** @type {string} */ id) => page.open(id),
    onChange: () => { L.memoryFor = ''; page.changed(); },
  });

  // ---- Status, identity line ---------------------------------------------
  api.status().then((/** @type {any} */ status) => {
    L.claudeFound = !!status?.connector?.found;
  }, () => { L.claudeFound = false; }).finally(drawIdentity);

  function agentOf() {
    const c = L.conversation;
    return page.agents().find((a) => a.id === c?.agentId) ?? null;
  }

  function providerOf() {
    return L.conversation?.model?.provider || agentOf()?.personality?.provider || '';
  }

  function drawIdentity() {
    if (L.claudeFound === null || !L.conversation) {
      identity.textContent = '';
      return;
    }
    const chosen = L.conversation.model?.chosen;
    let text;
    if (providerOf() === 'chatgpt') {
      text = `Answers with your ChatGPT plan${chosen ? ` · model ${chosen}` : ''} · builds with Claude Code on this computer`;
    } else if (L.claudeFound) {
      text = `Answers and works with Claude Code as signed in on this computer${chosen ? ` · model ${chosen}` : ''} · everything stays on this computer`;
    } else {
      text = 'Claude Code was not found on this computer: install and sign it in to get answers here';
    }
    if (L.conversation.projectId) text += ` · project ${L.conversation.projectName || L.conversation.projectId}`;
    identity.textContent = text;
  }

  // ---- Update and refresh ------------------------------------------------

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
      closeForm();
      L.modelPanelFor = '';
    }
    L.conversation = conversation;
    if (Array.isArray(data?.turns)) L.turns = data.turns;
    if (Array.isArray(data?.jobs) && !L.jobs.length) L.jobs = data.jobs.map(viewOf);
    entries.hidden = !!conversation.readOnly;
    drawIdentity();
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

  // ---- Cards -------------------------------------------------------------

  function decorate() {
    if (L.disposed) return;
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
    const focused = /** @type {HTMLElement | null} */ (box.contains(document.activeElement) ? document.activeElement : null);
    const focusKey = focused?.dataset.key;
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
    if (focusKey) /** @type {HTMLElement | null} */ (box.querySelector(`[data-key="${CSS.escape(focusKey)}"]`))?.focus();
  }

  /** @param {any} view */
  function jobCardHtml(view) {
    const job = view.job ?? view;
    const active = ACTIVE.has(job.state);
    const activity = job.activity ?? {};
    const stage = activity.stage === 'fix' ? 'verify' : activity.stage ?? job.phase;
    const at = STAGE_BAR.indexOf(stage);
    const bar = active && at >= 0
      ? `<ol class="chat-stages">${STAGE_BAR.map((s, i) => `<li class="${i < at ? 'done' : i === at ? 'current' : ''}"${i === at ? ' aria-current="step"' : ''}>${e(STAGES[s])}</li>`).join('')}</ol>` : '';
    const attempt = Number(activity.attempt?.number ?? 1);
    const time = attempt > 1
      ? `attempt ${attempt} · <span data-tick="elapsed" data-job="${e(job.id)}"></span> this attempt · <span data-tick="total" data-job="${e(job.id)}"></span> working in total`
      : `<span data-tick="elapsed" data-job="${e(job.id)}"></span> ${active ? 'elapsed, not progress' : 'working time'}`;
    const now = active
      ? `Now: ${e(STAGES[/** @type {keyof typeof STAGES} */ (activity.stage ?? job.phase)] ?? activity.stage ?? job.phase ?? '')}${job.message ? ` · ${e(job.message)}` : ''}`
      : `Last: ${e(job.message || job.phase || '')}`;
    const shorts = { folder: activity.folder, scratch: activity.scratch };
    const lastStep = activity.lastStep
      ? `<p>Last step: ${e(shorten(activity.lastStep, shorts))} · <span data-tick="age" data-at="${e(activity.lastStepAt ?? '')}"></span>${active && activity.lastNote ? `<br>${e(activity.lastNote)}` : ''}</p>` : '';
    const kind = job.kind === 'variation' ? `Variation of “${e((view.bases ?? []).map((/** @type {any} */ b) => b.name).join('”, “'))}”` : job.kind === 'combination' ? 'Combination' : 'New application';
    const actual = job.session?.model, chosen = job.session?.chosenModel ?? view.model?.chosen;
    const model = actual && chosen && actual !== chosen ? `model ${e(actual)} (chosen: ${e(chosen)})`
      : actual ? `model ${e(actual)}` : chosen ? `model ${e(chosen)} chosen, not reported yet` : active ? 'model: provider default' : '';
    const delegation = view.delegation?.by
      ? `<p>${e(view.delegation.by)} asked ${e(view.agentName || 'the builder')} to do this · ${e(new Date(view.delegation.at).toLocaleTimeString())} · routine decisions within your grant: ${e((view.delegation.grants ?? []).join(', '))}</p>` : '';
    const alert = job.blocker?.message
      ? `<p class="chat-alert" role="alert">${e(job.blocker.message)}${job.blocker.action ? ` ${e(job.blocker.action)}` : ''}</p>`
      : RESUMABLE.has(job.state) && job.message ? `<p class="chat-alert" role="alert">${e(job.message)}</p>` : '';
    const pendings = job.state === 'waiting-input' ? (job.pendings ?? (job.pending ? [job.pending] : [])).map((/** @type {any} */ p) => pendingHtml(job, p, shorts)).join('') : '';
    const actions = [
      active ? `<button type="button" class="chat-quiet" data-local="stop-job" data-job="${e(job.id)}" data-key="stop-${e(job.id)}">Stop</button>` : '',
      RESUMABLE.has(job.state) ? `<button type="button" class="chat-quiet" data-local="resume-job" data-job="${e(job.id)}" data-key="resume-${e(job.id)}">Resume</button>` : '',
      job.state === 'released' && job.releaseId ? `<button type="button" class="chat-primary" data-local="open-release" data-job="${e(job.id)}" data-key="open-${e(job.id)}">Open app</button>` : '',
    ].join('');
    const scope = job.scope ?? {};
    const may = [`${(scope.folders ?? []).length} granted folder${(scope.folders ?? []).length === 1 ? '' : 's'}`,
      (scope.programs ?? []).length ? (scope.programs ?? []).join(', ') : '', scope.web ? 'the web' : 'loopback only',
      scope.shell ? 'shell scripting (allowed for this job)' : '', (scope.allowed ?? []).length ? `${scope.allowed.length} requests allowed for this job` : '']
      .filter(Boolean).join(' · ');
    const deciders = { grant: 'your grant', person: 'you', you: 'you', policy: 'the grant (refused)' };
    const decisions = Object.entries(view.decisions ?? {}).map(([by, n]) => `${n} by ${deciders[/** @type {keyof typeof deciders} */ (by)] ?? by}`).join(', ');
    return `<article class="chat-job" data-job-card="${e(job.id)}" data-state="${e(job.state)}">
<header><strong>${e(job.name || 'Work request')}</strong><span class="chat-job-state">${e(JOB_STATES[/** @type {keyof typeof JOB_STATES} */ (job.state)] ?? job.state)}</span><span class="chat-job-time">${time}</span></header>
${bar}<p>${now}</p>${lastStep}<p class="chat-job-waiting" data-tick="waiting" data-job="${e(job.id)}"></p>
<p class="chat-job-meta">${kind} · Agent ${e(view.agentName || 'the builder')}${view.delegation?.by ? ` · delegated by ${e(view.delegation.by)}` : ''} · Claude Code on this computer${model ? ` · ${model}` : ''}</p>
${delegation}${alert}${pendings}<div class="chat-row-buttons">${actions}</div>
<details data-fold="details-${e(job.id)}"><summary>Details</summary>
<p>Project ${e(view.projectName || job.projectId || '')}${view.release?.name ? ` · release ${e(view.release.name)}` : ''}${(view.bases ?? []).length ? ` · bases ${e(view.bases.map((/** @type {any} */ b) => b.name).join(', '))}` : ''}${actual ? ` · reported model ${e(actual)}` : ''}${job.usage?.costUsd ? ` · ${e(job.usage.costUsd)} USD reported` : ''}</p>
${job.runnerAlive === false && active ? '<p>The runner is not going; Resume restarts it.</p>' : ''}
<p>Without asking: ${e(may)}${decisions ? ` · decisions: ${e(decisions)}` : ''}</p>
<div class="chat-row-buttons"><button type="button" class="chat-quiet" data-local="corvana" data-project="${e(job.projectId ?? '')}">Open in Corvana</button>${view.notes?.pageId ? `<button type="button" class="chat-quiet" data-local="record" data-id="${e(view.notes.pageId)}">Project notes</button>` : ''}${view.notes?.noteId ? `<button type="button" class="chat-quiet" data-local="record" data-id="${e(view.notes.noteId)}">Run record</button>` : ''}${view.turnId ? `<button type="button" class="chat-quiet" data-local="context" data-turn="${e(view.turnId)}">Inspect the recorded context</button>` : ''}<button type="button" class="chat-quiet" data-local="activity" data-job="${e(job.id)}">Activity</button></div>
<div class="chat-log" data-job="${e(job.id)}" hidden></div>
<p class="chat-job-id">${e(job.id)}</p></details></article>`;
  }

  /** @param {any} job @param {any} p @param {any} shorts */
  function pendingHtml(job, p, shorts) {
    const age = `<span data-tick="age" data-at="${e(p.askedAt ?? '')}"></span>`;
    if (p.kind === 'question') {
      return `<div class="chat-pending" data-request="${e(p.requestId)}"><strong>Question for you</strong> · ${age}
${(p.questions ?? []).map((/** @type {any} */ q, i) => `<label class="chat-field">${e(q.question)}<textarea rows="2" data-question="${e(q.question)}" data-request="${e(p.requestId)}" data-key="q-${e(p.requestId)}-${i}"></textarea></label>`).join('')}
<button type="button" class="chat-primary" data-local="answer" data-job="${e(job.id)}" data-request="${e(p.requestId)}">Send answer</button></div>`;
    }
    return `<div class="chat-pending" data-request="${e(p.requestId)}"><strong>${e(shorten(p.summary || p.tool || '', shorts))}</strong> · ${age}
<p>${e(p.reason || p.description || 'The agent needs your permission.')}</p>
<details data-fold="input-${e(p.requestId)}"><summary>Exact request</summary><pre>${e(JSON.stringify(p.input ?? null, null, 2))}</pre></details>
<div class="chat-row-buttons"><button type="button" class="chat-primary" data-local="decide" data-decision="allow" data-job="${e(job.id)}" data-request="${e(p.requestId)}">Allow once</button><button type="button" class="chat-quiet" data-local="decide" data-decision="allow-for-job" data-job="${e(job.id)}" data-request="${e(p.requestId)}">${e(p.allowForJob?.label || 'Allow for this job')}</button><button type="button" class="chat-quiet danger" data-local="decide" data-decision="deny" data-job="${e(job.id)}" data-request="${e(p.requestId)}">Deny</button></div></div>`;
  }

  /** @param {any} turn */
  function permissionCardHtml(turn) {
    const work = turn.work ?? {};
    const name = work.proposal?.name || 'this application';
    if (work.status === 'awaiting-permission') {
      const who = turn.builderName || turn.agentName || 'the agent';
      return `<div class="chat-permission"><strong>Allow work on this computer to start “${e(name)}”</strong>
<p>Claude Code, as it is signed in on this computer, builds it in Elvast's project folder with your account's permissions (not isolated), running node and npm there. Routine steps inside that folder (files, commands, screenshots, local previews) are decided by your grant without asking; anything else is asked here first; the finished release opens in Elvast.${(work.needs ?? []).includes('agent') ? ` This also lets ${e(who)} run project work from your conversations.` : ''}</p>
<div class="chat-row-buttons"><button type="button" class="chat-primary" data-local="allow-work" data-turn="${e(turn.id)}">Allow and start</button><button type="button" class="chat-quiet" data-local="decline-work" data-turn="${e(turn.id)}">Not now</button></div></div>`;
    }
    if (work.status === 'proposed') return `<p class="chat-note">Starting “${e(name)}”…</p>`;
    if (work.status === 'failed') return `<p class="chat-alert" role="alert">The work could not start: ${e(work.error || 'unknown reason')}</p>`;
    if (work.status === 'declined') return `<p class="chat-note">Not started: you declined “${e(name)}”.</p>`;
    return '';
  }

  /** @param {any} turn */
  function turnNoteHtml(turn) {
    if (['blocked', 'failed', 'interrupted', 'stopped', 'canceled'].includes(turn.state)) {
      return `<div class="chat-alert chat-turn-note" role="alert"><span>${e(turn.message || 'The turn did not finish.')}${turn.blocker?.action ? ` ${e(turn.blocker.action)}` : ''}</span><button type="button" class="chat-quiet" data-local="retry-turn" data-turn="${e(turn.id)}" data-key="retry-${e(turn.id)}">Try again</button></div>`;
    }
    if (turn.active) {
      return `<div class="chat-note chat-turn-note"><span>${e(turn.message || 'Waiting for the agent.')}</span><button type="button" class="chat-quiet" data-local="stop-turn" data-turn="${e(turn.id)}" data-key="stopturn-${e(turn.id)}">Stop</button></div>`;
    }
    return '';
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

  // ---- Actions -------------------------------------------------------------

  /** @param {() => Promise<any>} action */
  async function act(action) {
    if (L.busy || L.disposed) return;
    L.busy = true;
    setBusy(true);
    try {
      await action();
    } catch (error) {
      page.notice(/** @type {any} */ (error)?.message || 'Please try again.', true);
    } finally {
      L.busy = false;
      setBusy(false);
    }
  }

  /** @param {boolean} busy */
  function setBusy(busy) {
    for (const root of [section, jobsBox, inspector, ...host.querySelectorAll('.chat-decor')]) {
      for (const b of root.querySelectorAll('button')) /** @type {HTMLButtonElement} */ (b).toggleAttribute('data-busy', busy);
      root.classList.toggle('chat-local-busy', busy);
    }
  }

  async function afterAction() {
    await refreshJobs();
    await page.changed();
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
        return line ? `<li><time>${e(new Date(ev.at ?? ev.createdAt ?? Date.now()).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' }))}</time> ${e(line)}</li>` : '';
      }).join('');
      box.innerHTML = lines ? `<ol>${lines}</ol>` : '<p>Nothing recorded yet.</p>';
      if (nearEnd) box.scrollTop = box.scrollHeight;
    } catch (error) {
      box.textContent = `The activity could not be read: ${/** @type {any} */ (error)?.message}`;
    }
  }

  /** @param {MouseEvent} event */
  function onClick(event) {
    const button = /** @type {HTMLElement | null} */ (/** @type {HTMLElement} */ (event.target).closest('[data-local]'));
    if (!button || !host.contains(button) || L.disposed) return;
    if (L.busy && button.tagName === 'BUTTON') return;
    const d = button.dataset;
    const id = L.conversationId;
    const job = L.jobs.find((v) => v.job.id === d.job)?.job;
    switch (d.local) {
      case 'project': closeMenu(); page.openDetails('project'); break;
      case 'models': closeMenu(); page.openDetails('models'); break;
      case 'run': closeMenu(); openForm('work'); break;
      case 'consult': closeMenu(); openForm('consult'); break;
      case 'close-form': closeForm(); break;
      case 'stop-job': act(async () => { await api.stopJob(id, d.job); await afterAction(); }); break;
      case 'resume-job': act(async () => { await api.resumeJob(id, d.job); await afterAction(); }); break;
      case 'open-release': act(() => openRelease(job ?? { id: d.job })); break;
      case 'decide': act(async () => { await api.answerJob(id, d.job, { requestId: d.request, decision: d.decision }); await afterAction(); }); break;
      case 'answer': act(async () => {
        const answers = {};
        for (const field of host.querySelectorAll(`textarea[data-request="${CSS.escape(d.request ?? '')}"]`)) {
          answers[/** @type {HTMLElement} */ (field).dataset.question ?? ''] = /** @type {HTMLTextAreaElement} */ (field).value;
        }
        await api.answerJob(id, d.job, { requestId: d.request, answers });
        for (const field of host.querySelectorAll(`textarea[data-request="${CSS.escape(d.request ?? '')}"]`)) /** @type {HTMLTextAreaElement} */ (field).value = '';
        await afterAction();
      }); break;
      case 'retry-turn': act(async () => { await api.retryTurn(id, d.turn); await afterAction(); }); break;
      case 'stop-turn': act(async () => { await api.stopTurn(id, d.turn); await afterAction(); }); break;
      case 'allow-work': act(async () => { await api.allowWork(id, d.turn); await afterAction(); }); break;
      case 'decline-work': act(async () => { await api.declineWork(id, d.turn); await afterAction(); }); break;
      case 'activity': readLog(d.job ?? ''); break;
      case 'corvana': shell.openApplication?.('corvana', { project: d.project ?? '' }); break;
      case 'record': shell.openRecord?.(d.id); break;
      case 'context': context(d.turn ?? ''); break;
      case 'submit-work': act(submitWork); break;
      case 'submit-consult': act(submitConsult); break;
      case 'use-model': act(saveModel); break;
      case 'check-model': act(checkModel); break;
      case 'use-project': act(saveProject); break;
      default: break;
    }
  }

  function closeMenu() {
    /** @type {HTMLElement} */ (host.querySelector('#chat-options')).hidden = true;
  }

  // ---- Forms -----------------------------------------------------------

  /** @param {'work' | 'consult' | 'context'} which */
  function openForm(which) {
    L.form = which;
    section.hidden = false;
    $('.chat-work-form').hidden = which !== 'work';
    $('.chat-consult-form').hidden = which !== 'consult';
    $('.chat-context-view').hidden = which !== 'context';
    if (which === 'work') loadProjects('#chat-work-project', true);
    if (which === 'consult') {
      const own = L.conversation?.agentId;
      const choices = page.agents().filter((a) => a.status !== 'archived' && a.id !== own);
      /** @type {HTMLElement} */ ($('#chat-consult-agent')).innerHTML = choices.map((a) => `<option value="${e(a.id)}">${e(a.name)}</option>`).join('');
    }
    /** @type {HTMLElement | null} */ (section.querySelector(`.chat-${which === 'work' ? 'work-form' : which === 'consult' ? 'consult-form' : 'context-view'} :is(input, select, textarea, button)`))?.focus();
  }

  function closeForm() {
    L.form = null;
    section.hidden = true;
  }

  /** @param {string} selector @param {boolean} withNew */
  async function loadProjects(selector, withNew) {
    const select = /** @type {HTMLSelectElement} */ (host.querySelector(selector) ?? inspector.querySelector(selector));
    try {
      const answer = await api.projects();
      L.projects = answer?.projects ?? [];
    } catch (error) {
      page.notice(/** @type {any} */ (error)?.message ?? '', true);
    }
    const keep = select.value || L.pickedProject;
    select.innerHTML = `${withNew ? '<option value="">New project</option>' : '<option value="">New project (made by the first build)</option>'}${L.projects.map((p) => `<option value="${e(p.id)}">${e(p.name)}</option>`).join('')}`;
    if (keep) select.value = keep;
  }

  async function submitWork() {
    const name = /** @type {HTMLInputElement} */ ($('#chat-work-name')).value.trim();
    const prompt = /** @type {HTMLTextAreaElement} */ ($('#chat-work-prompt')).value.trim();
    if (!name || !prompt) {
      page.notice('Give the release a name and say what to build.', true);
      return;
    }
    const select = /** @type {HTMLSelectElement} */ ($('#chat-work-project'));
    let projectId = select.value || L.createdProject?.id;
    if (!projectId) {
      L.createdProject = await api.createProject({ name: projectNameFrom(name), kind: 'software' });
      projectId = L.createdProject.id;
      select.insertAdjacentHTML('beforeend', `<option value="${e(projectId)}">${e(L.createdProject.name)}</option>`);
      select.value = projectId;
    }
    L.workIds.job ??= crypto.randomUUID();
    await api.startJob(/** @type {string} */ (L.conversationId), { id: L.workIds.job, projectId, kind: 'create', prompt, baseReleaseIds: [], name });
    L.workIds = {};
    L.createdProject = null;
    /** @type {HTMLFormElement} */ ($('.chat-work-form')).reset();
    closeForm();
    await afterAction();
  }

  async function submitConsult() {
    const agentId = /** @type {HTMLSelectElement} */ ($('#chat-consult-agent')).value;
    const text = /** @type {HTMLTextAreaElement} */ ($('#chat-consult-text')).value.trim();
    if (!agentId || !text) return;
    L.consultId ??= crypto.randomUUID();
    await api.consult(/** @type {string} */ (L.conversationId), { id: L.consultId, agentId, text });
    L.consultId = null;
    /** @type {HTMLFormElement} */ ($('.chat-consult-form')).reset();
    closeForm();
    await page.changed();
  }

  /** @param {string} turnId */
  async function context(turnId) {
    if (!turnId || !L.conversationId) return;
    openForm('context');
    const body = $('#chat-context-body');
    body.innerHTML = '<p class="chat-hint">Reading the recorded context…</p>';
    try {
      body.innerHTML = manifestHtml(await api.context(/** @type {string} */ (L.conversationId), turnId));
    } catch (error) {
      body.innerHTML = `<p class="chat-alert">${e(/** @type {any} */ (error)?.message)}</p>`;
    }
  }

  // ---- Inspector -----------------------------------------------------------

  /** @param {any} agent @param {any} presence @param {any} conversation @param {any[]} people */
  function refreshInspector(agent, presence, conversation, people) {
    if (inspector.parentElement !== detailsBody) {
      detailsBody.replaceChildren(inspector);
    }
    const card = inspectorPart('#chat-agent-card');
    card.hidden = !agent;
    const full = agent ? page.agents().find((a) => a.id === agent.id) ?? agent : null;
    if (full) profile.show(full, presence ?? presenceOf([], full.id));
    inspectorPart('#chat-memory-card').hidden = !full;
    if (full && (L.memoryFor !== full.id || L.memoryFailed)) loadMemory(full);
    if (conversation && L.modelPanelFor !== conversation.id) loadModels(conversation);
    drawProject(conversation);
    inspectorPart('#chat-shared').innerHTML = sharedHtml(people);
  }

  /** @param {any[]} people */
  function sharedHtml(people) {
    const refs = new Map();
    for (const m of page.messages()) for (const r of memoryReferences(m)) refs.set(r.id, r.title);
    return `<h3>People</h3><p>${e((people ?? []).map((p) => p.name).filter(Boolean).join(', ') || 'Only you · Person')}</p>
<h3>Shared references</h3>${refs.size ? `<ul>${[...refs].map(([id, title]) => `<li><button type="button" class="chat-link" data-local="record" data-id="${e(id)}">${e(title)}</button></li>`).join('')}</ul>` : '<p>No Memory references in the messages loaded here.</p>'}`;
  }

  /** @param {any} agent */
  async function loadMemory(agent) {
    L.memoryFor = agent.id;
    L.memoryFailed = false;
    const body = inspectorPart('#chat-memory-body');
    body.textContent = 'Reading the agent’s sources…';
    try {
      const answer = await api.agentPreparation(agent.id);
      const manifest = answer?.manifest ?? answer;
      const sources = manifest?.sources ?? [];
      const totals = manifest?.totals ?? {};
      const access = agent.personality?.access?.memory ?? 'read';
      body.innerHTML = `<p>Memory access: ${e(access)}.</p>`
        + (sources.length
          ? `<p>${sources.length} ${sources.length === 1 ? 'source' : 'sources'} on the canvas, ${e(totals.characters ?? 0)} characters, approximately ${e(totals.tokens ?? 0)} tokens (an estimate, not provider usage).</p><ul>${sources.map((/** @type {any} */ s) => `<li><button type="button" class="chat-link" data-local="record" data-id="${e(s.recordId ?? s.id)}">${e(s.title ?? s.recordId)}</button> · ${s.mode === 'always' ? 'always read' : 'on request'} · ${s.status === 'included' || s.status === 'supplied' ? 'ready' : e(s.status ?? '')}${s.reason ? ` · ${e(s.reason)}` : ''}</li>`).join('')}</ul>`
          : '<p>No Memory sources on the canvas yet.</p>')
        + '<p class="chat-hint">Sources are chosen on the agent’s canvas (Open canvas here); a message can also reference records with ＋. The exact input of a turn is under its message: Inspect turn context.</p>';
    } catch (error) {
      L.memoryFailed = true;
      body.textContent = /** @type {any} */ (error)?.message ?? '';
    }
  }

  /** @param {any} conversation */
  async function loadModels(conversation) {
    L.modelPanelFor = conversation.id;
    const forId = conversation.id;
    try {
      L.catalogue = await api.models();
    } catch (error) {
      page.notice(/** @type {any} */ (error)?.message ?? '', true);
      L.catalogue = { models: [] };
    }
    if (forId !== L.conversationId) return;
    providers?.destroy();
    providers = mountProviders(inspectorPart('#chat-providers'), shell, {
      selectable: true,
      chosen: conversation.model?.provider === 'chatgpt' ? 'chatgpt' : 'claude-code',
      onChoose: () => drawModelChoices(forId),
      onChange: () => drawModelChoices(forId),
    });
    await providers.ready;
    await drawModelChoices(forId);
  }

  /** @param {string} forId */
  async function drawModelChoices(forId) {
    if (!providers || forId !== L.conversationId) return;
    const provider = providers.chosen();
    const models = await providers.models(provider);
    if (forId !== L.conversationId || provider !== providers.chosen()) return;
    const saved = L.conversation?.model?.provider === provider || (!L.conversation?.model?.provider && provider === 'claude-code') ? L.conversation?.model : null;
    const select = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-model'));
    const chatgpt = provider === 'chatgpt';
    const options = [`<option value="">${chatgpt ? 'The account\'s default model' : 'Claude Code\'s default (the model it runs as is reported on each turn)'}</option>`];
    for (const m of models) options.push(`<option value="${e(m.id)}">${e(m.label)} — ${e(modelState(m, chatgpt))}</option>`);
    if (saved?.chosen && !models.some((/** @type {any} */ m) => m.id === saved.chosen)) {
      options.push(`<option value="${e(saved.chosen)}" data-stale="1">${e(saved.chosen)} — not listed by this provider</option>`);
    }
    select.innerHTML = options.join('');
    select.value = saved?.chosen ?? '';
    select.onchange = () => drawEfforts(models, chatgpt, saved);
    drawEfforts(models, chatgpt, saved);
    const status = providers.status();
    const usable = !chatgpt || (status?.signedIn && !providers.unavailable());
    select.disabled = !usable;
    /** @type {HTMLSelectElement} */ (inspectorPart('#chat-effort')).disabled = !usable;
    inspectorPart('#chat-model-note').textContent = chatgpt
      ? usable ? 'Conversations answer with your ChatGPT plan. Jobs keep building with Claude Code.' : 'Connect a ChatGPT account to use this provider. Jobs keep building with Claude Code.'
      : String(L.catalogue?.default ?? '');
    for (const b of inspector.querySelectorAll('[data-local="use-model"], [data-local="check-model"]')) /** @type {HTMLButtonElement} */ (b).disabled = !usable;
  }

  /** @param {any} m @param {boolean} chatgpt */
  function modelState(m, chatgpt) {
    if (chatgpt) return 'ChatGPT';
    if (m.verified?.ok) return `verified: ran as ${m.verified.reported || 'reported model'}`;
    if (m.verified && m.verified.ok === false) return `unavailable: ${m.verified.error || 'refused'}`;
    if (m.source === 'reported') return 'seen on a recent turn';
    return 'not yet verified on this computer';
  }

  /** @param {any[]} models @param {boolean} chatgpt @param {any} saved */
  function drawEfforts(models, chatgpt, saved) {
    const chosen = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-model')).value;
    const model = models.find((m) => m.id === chosen);
    const levels = chatgpt ? (Array.isArray(model?.efforts) && model.efforts.length ? model.efforts : CHATGPT_EFFORTS) : CLAUDE_EFFORTS;
    const select = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-effort'));
    const options = [`<option value="">${chatgpt ? 'The model\'s default effort' : 'Provider default'}</option>`, ...levels.map((l) => `<option value="${e(l)}">${e(l)}</option>`)];
    const effort = saved?.effort ?? '';
    if (effort && !levels.includes(effort)) options.push(`<option value="${e(effort)}" disabled data-stale="1">${e(effort)} — not offered by this model</option>`);
    select.innerHTML = options.join('');
    select.value = effort;
  }

  async function saveModel() {
    const modelSelect = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-model'));
    const effortSelect = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-effort'));
    const model = modelSelect.value;
    const effort = effortSelect.value;
    if (modelSelect.selectedOptions[0]?.dataset.stale) {
      page.notice(`${model} is not listed by this provider now; choose a listed model.`, true);
      return;
    }
    if (effortSelect.selectedOptions[0]?.dataset.stale) {
      page.notice(`Effort ${effort} is not offered by this model; choose one of the listed levels.`, true);
      return;
    }
    const provider = providers?.chosen() ?? 'claude-code';
    const answer = await api.settings(/** @type {string} */ (L.conversationId), { model, effort, provider });
    L.conversation = { ...L.conversation, model: answer?.model ?? { provider, chosen: model, effort } };
    drawIdentity();
    const who = provider === 'chatgpt' ? 'your ChatGPT plan' : 'Claude Code';
    page.notice(model
      ? `Next turns in this conversation use ${model} with ${who}; work builds with Claude Code.`
      : `Next turns use ${who}'s default model; work builds with Claude Code.`);
    await page.changed();
  }

  async function checkModel() {
    const model = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-model')).value;
    if (!model) {
      page.notice('Choose a model to check.', true);
      return;
    }
    page.notice('Checking with the provider… this runs one short turn.');
    const answer = await api.checkModel({ model, provider: providers?.chosen() ?? 'claude-code' });
    const verified = answer?.verified ?? {};
    page.notice(verified.ok ? `${model} ran as ${verified.reported || 'the reported model'}.` : `${model}: ${verified.error || 'not available'}`, !verified.ok);
    L.modelPanelFor = '';
    await providers?.refresh();
    await drawModelChoices(/** @type {string} */ (L.conversationId));
  }

  /** @param {any} conversation */
  function drawProject(conversation) {
    const select = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-project'));
    const button = /** @type {HTMLButtonElement} */ (inspector.querySelector('[data-local="use-project"]'));
    const note = inspectorPart('#chat-project-note');
    if (conversation?.projectId) {
      select.innerHTML = `<option value="${e(conversation.projectId)}">${e(conversation.projectName || conversation.projectId)}</option>`;
      select.disabled = true;
      button.hidden = true;
      note.textContent = `Bound to ${conversation.projectName || conversation.projectId}. Start a new chat for another project.`;
      return;
    }
    select.disabled = false;
    button.hidden = false;
    note.textContent = 'Not bound yet: the first build starts a new project unless one is chosen here.';
    if (!select.options.length) {
      select.onchange = () => { L.pickedProject = select.value; };
      loadProjects('#chat-project', false);
    }
  }

  async function saveProject() {
    const select = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-project'));
    const projectId = select.value || null;
    const answer = await api.settings(/** @type {string} */ (L.conversationId), { projectId });
    const name = answer?.projectName ?? select.selectedOptions[0]?.textContent ?? '';
    page.notice(projectId ? `This conversation continues project ${name}.` : 'The first build of this conversation starts a new project.');
    await page.changed();
  }

  // ---- Wiring ----------------------------------------------------------------

  host.addEventListener('click', onClick);
  section.addEventListener('submit', (event) => {
    event.preventDefault();
    const form = /** @type {HTMLElement} */ (event.target);
    act(form.classList.contains('chat-work-form') ? submitWork : submitConsult);
  });
  const ticker = setInterval(tick, 1000);

  return {
    update,
    decorate,
    context,
    dirty() {
      if (L.busy || profile.dirty()) return true;
      if ([...host.querySelectorAll('textarea[data-question]')].some((t) => /** @type {HTMLTextAreaElement} */ (t).value)) return true;
      if (L.form === 'work' || L.form === 'consult') return [...section.querySelectorAll(`.chat-${L.form}-form :is(input, textarea)`)].some((f) => /** @type {HTMLInputElement} */ (f).value);
      return false;
    },
    openModels() { page.openDetails('models'); },
    refreshInspector,
    /** @param {string} [at] the section asked for: "models" shows this conversation's provider and model */
    inspectorOpened(at) {
      L.memoryFor = L.memoryFailed ? '' : L.memoryFor;
      if (at !== 'models') return;
      const fold = /** @type {HTMLDetailsElement | null} */ (inspector.querySelector('#chat-conversation-fold'));
      if (!fold) return;
      fold.open = true;
      fold.scrollIntoView({ block: 'start' });
      /** @type {HTMLElement | null} */ (fold.querySelector('#chat-model-panel :is(select, button):not(:disabled)'))?.focus({ preventScroll: true });
    },
    /** What to say after a message that no engine on this computer can answer, or null. */
    unanswered() {
      if (L.claudeFound !== false || providerOf() === 'chatgpt') return null;
      return {
        text: 'Message saved. Claude Code was not found on this computer. Install it, sign it in from a terminal, then ask again.',
        action: { label: 'Choose a provider', run: () => page.openDetails('models') },
      };
    },
    inspectorClosed() {},
    agentsChanged() { drawIdentity(); },
    destroy() {
      L.disposed = true;
      clearInterval(ticker);
      providers?.destroy();
      profile.destroy();
      host.removeEventListener('click', onClick);
      section.remove();
      entries.remove();
      inspector.remove();
    },
  };
}

function localSectionHtml() {
  return `<form class="chat-work-form chat-local-form" hidden>
  <h2>Run work</h2>
  <label class="chat-field">Project<select id="chat-work-project"></select></label>
  <label class="chat-field">Release name<input id="chat-work-name" maxlength="120"></label>
  <label class="chat-field">Work request<textarea id="chat-work-prompt" maxlength="16000" rows="4"></textarea></label>
  <p class="chat-hint">Creates a new verified web-app release in this project with Claude Code as signed in on this computer. Direct work has your account’s permissions; a folder grant is not isolation.</p>
  <div class="chat-row-buttons"><button type="submit" class="chat-primary">Run work</button><button type="button" class="chat-quiet" data-local="close-form">Cancel</button></div>
</form>
<form class="chat-consult-form chat-local-form" hidden>
  <h2>Consult an agent</h2>
  <label class="chat-field">Consult<select id="chat-consult-agent"></select></label>
  <label class="chat-field">Question<textarea id="chat-consult-text" maxlength="8000" rows="3"></textarea></label>
  <p class="chat-hint">One bounded exchange, recorded as a real linked conversation. It grants no additional access.</p>
  <div class="chat-row-buttons"><button type="submit" class="chat-primary">Ask agent</button><button type="button" class="chat-quiet" data-local="close-form">Cancel</button></div>
</form>
<div class="chat-context-view chat-local-form" hidden>
  <h2>Turn context</h2>
  <div id="chat-context-body"></div>
  <button type="button" class="chat-quiet" data-local="close-form">Close context</button>
</div>`;
}

// ---- Pure helpers (tested with node --test) ---------------------------------

export const JOB_STATES = {
  queued: 'Waiting to start', running: 'Working', 'waiting-input': 'Needs your answer', blocked: 'Blocked',
  interrupted: 'Interrupted', failed: 'Failed', canceled: 'Stopped', released: 'Ready',
};
export const STAGES = {
  queued: 'Waiting for the runner', prepare: 'Preparing the folder', agent: 'Building', package: 'Packaging the folder',
  verify: 'Verifying in a browser', fix: 'Fixing failed checks', register: 'Recording the release', released: 'Released',
};
export const STAGE_BAR = ['prepare', 'agent', 'package', 'verify', 'register'];

/** @param {number} ms */
export function durationText(ms) {
  const seconds = Math.max(0, Math.round((Number(ms) || 0) / 1000));
  if (seconds >= 3600) return `${Math.floor(seconds / 3600)} h ${Math.floor((seconds % 3600) / 60)} min`;
  if (seconds >= 60) return `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
  return `${seconds} s`;
}

/** @param {any} value */
function timeOf(value) {
  if (!value) return NaN;
  return new Date(value).getTime();
}

/** The time of the current attempt. @param {any} job @param {number} now */
export function elapsedText(job, now) {
  const attempt = job?.activity?.attempt ?? {};
  const start = timeOf(attempt.startedAt ?? job?.startedAt ?? job?.createdAt);
  if (Number.isNaN(start)) return '';
  const endValue = attempt.startedAt ? attempt.endedAt ?? job?.endedAt : job?.endedAt;
  const end = endValue ? timeOf(endValue) : now;
  return durationText((Number.isNaN(end) ? now : end) - start);
}

/** The working time over all attempts. @param {any} job @param {number} now */
export function totalText(job, now) {
  const attempt = job?.activity?.attempt ?? {};
  const start = timeOf(attempt.startedAt);
  if (Number.isNaN(start)) return elapsedText(job, now);
  const before = Number(job?.activity?.totals?.activeMs ?? 0);
  const open = attempt.endedAt ? 0 : Math.max(0, now - start);
  return durationText(before + open);
}

/** @param {string} iso @param {number} now */
export function ageText(iso, now) {
  const at = timeOf(iso);
  if (Number.isNaN(at)) return '';
  const ms = now - at;
  if (ms < 5000) return 'just now';
  return `${durationText(ms)} ago`;
}

/** What the job waits on, from its recorded state only. @param {any} job @param {number} now */
export function waitingText(job, now) {
  const activity = job?.activity ?? {};
  switch (job?.state) {
    case 'waiting-input': {
      const count = (job.pendings ?? (job.pending ? [job.pending] : [])).length || 1;
      const since = activity.waiting?.since ? ageText(activity.waiting.since, now) : '';
      return `Waiting for you: ${count === 1 ? 'one request' : `${count} requests`}${since ? ` · since ${since}` : ''}`;
    }
    case 'queued':
      return job.runnerAlive === false ? 'Waiting for the runner to start' : 'Waiting for a free runner';
    case 'running': {
      if (job.runnerAlive === false) return 'The runner is not going; nothing is running for this job right now';
      if (activity.waiting?.reason === 'provider') return activity.waiting.detail || 'Waiting for the provider';
      const last = timeOf(activity.lastActivityAt);
      if (!Number.isNaN(last) && now - last > 90000) return `No activity from Claude Code for ${durationText(now - last)}`;
      return '';
    }
    default:
      return '';
  }
}

/** The address to open for a release, only a verified local site. @param {any} result */
export function approvedLaunch(result) {
  const refused = { error: 'No verified local runtime is ready.' };
  if (result?.runtime?.state !== 'running' || result?.launch?.kind !== 'site') return refused;
  let url;
  try {
    url = new URL(String(result.launch.url));
  } catch {
    return refused;
  }
  const port = Number(url.port);
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1' || url.username || url.password) return refused;
  if (!url.port || port < 1024 || port === 8300 || port === 8400) return refused;
  return { url: url.href };
}

/** A project name made from a release name. @param {string} name */
export function projectNameFrom(name) {
  let text = String(name ?? '').trim()
    .replace(/[^A-Za-z0-9._-]+/g, '-')
    .replace(/\.{2,}/g, '.')
    .replace(/-{2,}/g, '-')
    .replace(/^[^A-Za-z0-9]+/, '')
    .slice(0, 64)
    .replace(/[-.]+$/, '');
  if (/\.git$/i.test(text)) text = `${text.slice(0, -4)}-git`;
  return text || 'project';
}

/** Folders of the job written as "project folder › " and "scratch › ". @param {string} text @param {any} activity */
export function shorten(text, activity) {
  let out = String(text ?? '');
  for (const [path, label] of [[activity?.folder, 'project folder'], [activity?.scratch, 'scratch']]) {
    if (!path) continue;
    const forms = new Set([String(path), String(path).replaceAll('\\', '/'), String(path).replaceAll('/', '\\')]);
    for (const form of forms) {
      const trimmed = form.replace(/[\\/]+$/, '');
      out = out.split(`${trimmed}/`).join(`${label} › `).split(`${trimmed}\\`).join(`${label} › `).split(trimmed).join(label);
    }
  }
  return out;
}

/** @param {any} text @param {number} max */
const collapsed = (text, max) => String(text ?? '').replace(/\s+/g, ' ').trim().slice(0, max);

/** One line of a job's activity log. @param {any} event @param {any} activity */
export function eventLine(event, activity) {
  const d = event?.data ?? {};
  const subject = () => shorten(d.summary || d.tool || '', activity);
  switch (event?.kind) {
    case 'created': return 'Job created';
    case 'phase': return `Stage: ${STAGES[/** @type {keyof typeof STAGES} */ (d.phase)] ?? d.phase ?? ''}${d.message ? ` · ${d.message}` : ''}`;
    case 'session': return `Claude Code started${d.model ? ` · model ${d.model}` : ''}`;
    case 'text': return `Agent: ${collapsed(d.text, 200)}`;
    case 'tool': return subject();
    case 'tool-result': return d.ok === false ? `Tool error: ${collapsed(d.excerpt, 200)}` : '';
    case 'permission': return `Asked you: ${subject()}${d.reason ? ` (${d.reason})` : ''}`;
    case 'question': return 'Asked you a question';
    case 'answer': return 'You answered the question';
    case 'permission-decision': {
      if (d.by === 'grant') return `Allowed by your grant: ${subject()}`;
      if (d.by === 'timeout') return `Declined after two hours without an answer: ${subject()}`;
      if (d.by === 'policy') return `Refused by the grant: ${d.reason || d.tool || ''}`;
      const verb = d.decision === 'deny' ? 'You declined' : d.decision === 'answered' ? 'You answered' : 'You allowed';
      return `${verb}: ${subject()}${d.decision === 'allow-for-job' ? ' (for this job)' : ''}`;
    }
    case 'input-stale': return 'A repeated answer was ignored; the request had already been answered';
    case 'input': return `You wrote to the agent: ${String(d.text ?? '').slice(0, 160)}`;
    case 'denied': return `Claude Code refused a tool itself: ${d.message || d.tool || ''}`;
    case 'check': return `Check ${d.name}${d.ok === false || d.passed === false ? `: failed · ${String(d.detail ?? '').slice(0, 200)}` : ': passed'}`;
    case 'artifact': {
      const files = Number(d.files ?? d.count ?? 0);
      return `Packaged ${files} ${files === 1 ? 'file' : 'files'}`;
    }
    case 'folder': {
      const conflicts = Array.isArray(d.conflicts) ? d.conflicts.length : 0;
      return conflicts ? `Work folder ready with ${conflicts} conflict(s) to resolve` : 'Work folder ready';
    }
    case 'note': return String(d.text ?? '');
    case 'summary': return `Agent's summary: ${collapsed(d.text, 300)}`;
    case 'result': return d.isError ? `Claude Code ended the turn with an error: ${String(d.text ?? '').slice(0, 200)}` : 'Claude Code finished its turn';
    case 'rate-limit': return `Usage limit: ${d.status || 'limited'}${d.resetsAt ? ` · resets ${d.resetsAt}` : ''}`;
    case 'exit': return `Claude Code ended (exit code ${d.code ?? 'unknown'})`;
    case 'ended': return `Ended: ${JOB_STATES[/** @type {keyof typeof JOB_STATES} */ (d.state)] ?? d.state ?? ''}${d.message ? ` · ${d.message}` : ''}`;
    case 'released': return `Release “${d.name ?? ''}” recorded`;
    case 'resumed': return 'Resumed by you';
    default: return String(event?.kind ?? '');
  }
}

/** The recorded context of a turn. @param {any} answer */
export function manifestHtml(answer) {
  const m = answer?.manifest ?? answer ?? {};
  const totals = m.totals ?? {};
  const model = m.model ?? {};
  const lines = [
    `<p>Agent revision ${e(m.agentRevision ?? '')} · Canvas revision ${e(m.canvasRevision ?? '')} · ${e(m.createdAt ?? '')}</p>`,
    m.turn ? `<p>Turn: ${e(m.turn.state ?? '')} · ${e(m.turn.message ?? '')}</p>` : '',
    `<p>${e(totals.characters ?? 0)} characters · approximately ${e(totals.tokens ?? 0)} tokens. This is an estimate, not provider usage or proof of reading.</p>`,
    m.scope ? `<p>${e(typeof m.scope === 'string' ? m.scope : JSON.stringify(m.scope))}</p>` : '',
    `<p>Model chosen for this turn: ${e(model.chosen || 'provider default')}${model.provider ? ` (${e(model.provider)})` : ''}${m.usage?.model ? ` · reported by the provider: ${e(m.usage.model)}` : ''}</p>`,
    (m.sources ?? []).length ? `<ul>${m.sources.map((/** @type {any} */ s) => `<li>${e([s.recordId ?? s.id, ` revision ${s.revision ?? 'unavailable'}`, s.mode, s.status === 'supplied' ? 'in recorded input' : s.status, `${s.characters ?? 0} characters`].filter(Boolean).join(' · '))}</li>`).join('')}</ul>` : '',
    (m.omissions ?? []).length ? `<p>${e(m.omissions.map((/** @type {any} */ o) => (typeof o === 'string' ? o : o.reason ?? JSON.stringify(o))).join('; '))}</p>` : '',
    m.usage && Object.keys(m.usage).length ? `<p>Recorded provider usage: ${e(JSON.stringify(m.usage))}</p>` : '',
    `<details><summary>Revision details and limits</summary><pre>${e(JSON.stringify({
      sources: (m.sources ?? []).map((/** @type {any} */ s) => ({ ...s, text: undefined })),
      references: (m.references ?? []).map((/** @type {any} */ r) => ({ ...r, text: undefined })),
      history: m.history, limits: m.limits, omissions: m.omissions, work: m.work,
    }, null, 2))}</pre></details>`,
    `<details><summary>Exact stored input</summary><h4>System / instructions</h4><pre>${e(m.input?.system ?? m.system ?? '')}</pre><h4>Turn text</h4><pre>${e(m.input?.text ?? m.text ?? '')}</pre></details>`,
    m.delivery?.prompt ? `<details><summary>Exact delivery request</summary><p>The builder adds its execution instructions. This records the request, not proof of provider reading.</p><pre>${e(m.delivery.prompt)}</pre></details>` : '',
  ];
  return lines.join('');
}
