// @ts-check
// Corvana in the hosted site: the person's repositories on the hosted
// workspace service, their usage and limits, their git credentials, and a
// repository's detail in tabs. `mount(host, shell)` builds it inside `host`;
// every request goes through `shell.request` to the service's own routes.
import { confirmAction } from '../../../shared/dialog.js';
import { besideModule } from '../../../shared/module_address.js';
import { linkStylesheet } from '../../../shared/stylesheet.js';
import { formatDateTime } from '../../../shared/dates.js';

const REVALIDATE_MS = 8000;
const TABS = ['overview', 'versions', 'branches', 'history', 'runs', 'contributors', 'files'];
const TAB_NAMES = { overview: 'Overview', versions: 'Versions', branches: 'Branches', history: 'History', runs: 'Runs',
  contributors: 'Contributors', files: 'Files', graph: 'Graph' };
const KINDS = [['software', 'Software'], ['manuscript', 'Manuscript'], ['film', 'Film'], ['artwork', 'Artwork'],
  ['game', 'Game'], ['other', 'Other']];

/**
 * @param {string} tag
 * @param {Record<string, any>} [attributes]
 * @param {...any} children
 */
function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (value === true) node.setAttribute(key, '');
    else if (value !== undefined && value !== null && value !== false) node.setAttribute(key, String(value));
  }
  for (const child of children.flat(Infinity)) if (child !== null && child !== undefined && child !== false) node.append(child);
  return node;
}
const btn = (/** @type {string} */ text, /** @type {() => void} */ onclick, attributes = {}) =>
  el('button', { type: 'button', ...attributes, onclick }, text);
const short = (/** @type {any} */ sha) => (typeof sha === 'string' ? sha.slice(0, 10) : '');
const when = (/** @type {any} */ date) => (typeof date === 'string' ? formatDateTime(date) : '');
/** Bytes as a person reads them. */
export function sizeText(/** @type {number} */ bytes) {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit += 1; }
  return `${value >= 10 ? Math.round(value) : Math.round(value * 10) / 10} ${units[unit]}`;
}
/** The second line of a branch, run or contributor. */
function entryDetail(/** @type {string} */ tab, /** @type {any} */ entry) {
  if (tab === 'branches') return entry.commit ? `at ${short(entry.commit)}` : '';
  if (tab === 'contributors') return typeof entry.commits === 'number' ? `${entry.commits} ${entry.commits === 1 ? 'commit' : 'commits'}` : '';
  return [entry.state, when(entry.startedAt)].filter(Boolean).join(' · ');
}
const list = (/** @type {any} */ value, /** @type {string} */ key) => (Array.isArray(value) ? value : Array.isArray(value?.[key]) ? value[key] : []);

/**
 * The commit graph laid out in lanes: each commit keeps the lane of the first
 * child that names it. `cells` draws the row: "●" the commit, "│" a lane
 * passing by, "┘" a lane that ends in this commit, " " a free lane.
 */
export function laneLayout(/** @type {{sha: string, parents?: string[]}[]} */ commits) {
  /** @type {(string|null)[]} */
  const lanes = [];
  return commits.map((commit) => {
    let lane = lanes.indexOf(commit.sha);
    if (lane < 0) { lane = lanes.indexOf(null); if (lane < 0) lane = lanes.length; }
    const cells = Array.from({ length: Math.max(lanes.length, lane + 1) }, (_, i) =>
      (i === lane ? '●' : lanes[i] === commit.sha ? '┘' : lanes[i] ? '│' : ' '));
    while (cells.at(-1) === ' ') cells.pop();
    for (let i = 0; i < lanes.length; i += 1) if (lanes[i] === commit.sha) lanes[i] = null;
    const parents = commit.parents || [];
    lanes[lane] = parents[0] ?? null;
    for (const parent of parents.slice(1)) if (!lanes.includes(parent)) {
      const free = lanes.indexOf(null);
      if (free < 0) lanes.push(parent); else lanes[free] = parent;
    }
    return { sha: commit.sha, lane, width: lanes.length, cells };
  });
}

/**
 * @param {HTMLElement} host
 * @param {any} shell `request(route, options)`, and optionally `developer`, `sessionExpired()`, `openTab(url)`
 */
export function mount(host, shell) {
  const S = {
    disposed: false, busy: false, overview: /** @type {any} */ (null), repository: /** @type {any} */ (null),
    project: /** @type {any} */ (null), repositoryOnly: false, note: '', tab: 'overview', shownSecret: /** @type {any} */ (null),
    ref: '', path: '', seen: '', typed: /** @type {Record<string, string>} */ ({}),
  };
  const developer = !!shell.developer;
  // The module is served beside its sheet. The page is put in place once
  // the sheet has loaded, so a busy computer never shows it unstyled first.
  const styled = linkStylesheet(besideModule('style.css', import.meta.url));
  host.classList.add('corvana-site');
  const notice = el('p', { class: 'cv-notice', role: 'status' });
  const body = el('div', { class: 'cv-body' });
  const page = [el('header', { class: 'cv-head' }, el('h1', {}, 'Corvana')), notice, body];
  host.replaceChildren();
  styled.then(() => {
    if (!S.disposed) host.replaceChildren(...page);
  });

  // A refusal reads in the colour of an error, not in the blue of what went well.
  function say(/** @type {string} */ text, failed = false) {
    notice.textContent = text || '';
    notice.classList.toggle('cv-error', failed);
  }

  /**
   * Keeps what the person typed in a field across redraws, until `forget`:
   * the page is drawn again whenever the service's answers change.
   * @template {HTMLInputElement|HTMLSelectElement} T
   * @param {string} key @param {T} field @returns {T}
   */
  function typed(key, field) {
    if (key in S.typed) field.value = S.typed[key];
    const keep = () => { S.typed[key] = field.value; };
    field.addEventListener('input', keep);
    field.addEventListener('change', keep);
    return field;
  }
  const forget = (/** @type {string[]} */ ...keys) => { for (const key of keys) delete S.typed[key]; };

  /** A request of the service; a signed-out session goes back to the host. */
  async function request(/** @type {string} */ route, /** @type {any} */ options) {
    try {
      return await shell.request(`corvana${route}`, options);
    } catch (error) {
      const status = /** @type {any} */ (error)?.status;
      if (status === 401 || status === 403) shell.sessionExpired?.();
      throw error;
    }
  }
  const post = (/** @type {string} */ route, /** @type {any} */ payload = {}) => request(route, { method: 'POST', body: payload });

  /** @param {string} name @param {() => Promise<string|void>} work */
  async function act(name, work) {
    if (S.busy) return;
    S.busy = true;
    body.inert = true;
    say(`${name}…`);
    try {
      const outcome = await work();
      await load();
      say(typeof outcome === 'string' ? outcome : '');
    } catch (error) {
      if (/** @type {any} */ (error)?.status === 409) await load().catch(() => {});
      say(/** @type {any} */ (error)?.message || 'Please try again.', true);
    } finally {
      S.busy = false;
      body.inert = false;
    }
  }

  /** Reads the overview and the open repository; draws again only when an answer changed, so typed text stays. */
  async function load() {
    const overview = await request('');
    let repository = S.repository;
    let project = S.project;
    if (repository) {
      const id = repository.id;
      try {
        repository = await request(`/repositories/${id}`);
      } catch (error) {
        // Deleted elsewhere: back to the list, which no longer holds it.
        if (/** @type {any} */ (error)?.status !== 404 || S.repository?.id !== id) throw error;
        Object.assign(S, { repository: null, project: null, overview });
        render();
        throw error;
      }
      if (!S.repositoryOnly) {
        try {
          project = await request(`/repositories/${id}/project`);
        } catch (error) {
          if (/** @type {any} */ (error)?.status !== 404) throw error;
          S.repositoryOnly = true;
          project = null;
          S.note = 'This service keeps repositories only; project settings and results are not available here.';
        }
      }
    }
    const seen = JSON.stringify([overview, repository, project, S.repositoryOnly]);
    if (S.repository && S.repository.id !== repository?.id) return;
    S.overview = overview;
    if (S.repository) S.repository = repository;
    S.project = S.repository ? project : null;
    if (seen === S.seen) return;
    S.seen = seen;
    render();
  }

  function render() {
    if (S.disposed) return;
    S.seen = JSON.stringify([S.overview, S.repository, S.project, S.repositoryOnly]);
    body.replaceChildren(S.repository ? repositoryView() : listView());
  }

  // ---- the list ----

  function listView() {
    const overview = S.overview || {};
    const repositories = list(overview, 'repositories');
    const usage = overview.usage || {};
    const limits = overview.limits || {};
    const name = typed('new:name', /** @type {HTMLInputElement} */ (el('input', { maxlength: 64, placeholder: 'Name', 'aria-label': 'Repository name' })));
    const description = typed('new:description', /** @type {HTMLInputElement} */ (el('input', { maxlength: 200, placeholder: 'Description', 'aria-label': 'Description' })));
    const kind = typed('new:kind', /** @type {HTMLSelectElement} */ (el('select', { 'aria-label': 'Type' }, KINDS.map(([v, t]) => el('option', { value: v }, t)))));
    const create = () => act('Creating the repository', async () => {
      const payload = { name: name.value.trim(), description: description.value.trim(), kind: kind.value };
      try {
        await post('/repositories', payload);
      } catch (error) {
        const failure = /** @type {any} */ (error);
        if (failure?.status !== 400 || !/supported (data )?fields/i.test(failure.message || '')) throw error;
        await post('/repositories', { name: payload.name, description: payload.description });
        forget('new:name', 'new:description', 'new:kind');
        return 'The repository was created. The service does not keep project types yet.';
      }
      forget('new:name', 'new:description', 'new:kind');
      return 'The repository was created.';
    });
    return el('div', {},
      el('h2', {}, 'Repositories'),
      el('section', { class: 'cv-usage' },
        el('span', {}, `${repositories.length}${limits.repositories ? ` of ${limits.repositories}` : ''} repositories`),
        usage.bytes !== undefined ? el('span', {}, `${sizeText(usage.bytes)} used${limits.bytes ? ` of ${sizeText(limits.bytes)}` : ''}`) : null,
        overview.engine?.version ? el('span', { class: 'cv-muted' }, `git ${overview.engine.version}`) : null),
      repositories.length ? el('ul', { class: 'cv-cards' }, repositories.map((/** @type {any} */ repository) =>
        el('li', { class: 'cv-card' },
          btn(repository.name, () => {
            Object.assign(S, { repository, repositoryOnly: false, project: null, tab: 'overview', note: '', ref: '', path: '' });
            act('Opening', async () => {});
          }, { class: 'cv-link' }),
          el('p', { class: 'cv-muted' }, repository.description || 'No description.'))))
        : el('p', { class: 'cv-empty' }, 'No repositories yet.'),
      el('section', { class: 'cv-new' }, el('h3', {}, 'New repository'),
        el('div', { class: 'cv-row' }, name, kind, description, btn('Create', create, { class: 'cv-primary' }))),
      credentialsView(list(overview, 'credentials')));
  }

  function credentialsView(/** @type {any[]} */ credentials) {
    const label = typed('credential:label', /** @type {HTMLInputElement} */ (el('input', { maxlength: 60, placeholder: 'Label', 'aria-label': 'Credential label' })));
    return el('section', { class: 'cv-credentials' }, el('h3', {}, 'Git credentials'),
      S.shownSecret ? el('div', { class: 'cv-secret' },
        el('p', {}, 'Copy this now; it is shown only once.'),
        el('code', {}, S.shownSecret.secret || S.shownSecret.token || ''),
        btn('Done', () => { S.shownSecret = null; render(); })) : null,
      credentials.length ? el('ul', { class: 'cv-plain' }, credentials.map((/** @type {any} */ credential) =>
        el('li', {}, el('strong', {}, credential.label || credential.id),
          el('span', { class: 'cv-muted' }, `created ${when(credential.createdAt)}${credential.revokedAt ? ' · revoked' : ''}`),
          credential.revokedAt ? null
            : btn('Revoke', () => act('Revoking the credential', async () => { await post(`/credentials/${credential.id}/revoke`); return 'The credential was revoked.'; })))))
        : el('p', { class: 'cv-muted' }, 'No credentials.'),
      el('div', { class: 'cv-row' }, label, btn('Create credential', () => act('Creating the credential', async () => {
        S.shownSecret = await post('/credentials', { label: label.value.trim() });
        forget('credential:label');
        return 'The credential was created.';
      }))));
  }

  // ---- one repository ----

  function repositoryView() {
    const repository = S.repository;
    const project = S.project || {};
    const accepted = project.accepted || repository.accepted;
    const tabs = developer ? [...TABS, 'graph'] : TABS;
    const panel = el('div', { class: 'cv-panel' });
    fillTab(panel);
    const results = list(project, 'results');
    return el('div', {},
      btn('← Repositories', () => { S.repository = null; S.project = null; render(); }, { class: 'cv-link' }),
      el('h2', {}, repository.name),
      S.note ? el('p', { class: 'cv-muted' }, S.note) : null,
      el('p', { class: 'cv-accepted' }, accepted ? `Accepted: ${accepted.label || short(accepted.commit)}` : 'Nothing has been accepted yet.'),
      results.length ? el('div', { class: 'cv-row cv-results' }, results.map((/** @type {any} */ result) => [
        el('span', { class: 'cv-muted' }, `Result ${result.name || result.id}`),
        btn('Open result', () => act('Starting the preview', async () => {
          const started = await post(`/repositories/${repository.id}/results/${result.id}/start`, { revision: project.revision });
          if (started?.url) window.open(started.url, '_blank', 'noopener');
        }), { class: 'cv-primary' }),
        result.url ? btn('Stop preview', () => act('Stopping the preview', async () => {
          await post(`/repositories/${repository.id}/results/${result.id}/stop`, { revision: project.revision });
        })) : null,
        // The address is read again: a preview restarted elsewhere may have moved.
        result.url ? btn('Open in tab', () => act('Opening the preview', async () => {
          const current = await request(`/repositories/${repository.id}/results/${result.id}`);
          if (!current?.url) return 'The preview is not running.';
          if (shell.openTab) shell.openTab(current.url); else window.open(current.url, '_blank', 'noopener');
        })) : null])) : null,
      developer && repository.cloneUrl ? el('p', { class: 'cv-clone' }, el('span', { class: 'cv-muted' }, 'Clone '), el('code', {}, repository.cloneUrl)) : null,
      el('div', { class: 'cv-tabs', role: 'tablist' }, tabs.map((name) => el('button', {
        type: 'button', role: 'tab', 'aria-selected': String(S.tab === name), class: S.tab === name ? 'cv-active' : undefined,
        onclick: () => { S.tab = name; render(); } }, TAB_NAMES[/** @type {keyof typeof TAB_NAMES} */ (name)]))),
      panel,
      btn('Delete repository…', async () => {
        if (!await confirmAction(`Delete ${repository.name} with all its versions and history? This cannot be undone.`,
          { confirm: 'Delete repository', danger: true })) return;
        act('Deleting the repository', async () => {
          await post(`/repositories/${repository.id}/delete`, { confirmDelete: true });
          S.repository = null;
          return 'The repository was deleted.';
        });
      }, { class: 'cv-danger' }));
  }

  /** Reads what a tab shows into `panel`; a failure shows in place. */
  function fillTab(/** @type {HTMLElement} */ panel) {
    const id = S.repository.id;
    const tab = S.tab;
    panel.append(el('p', { class: 'cv-muted' }, 'Reading…'));
    const show = (/** @type {any} */ ...nodes) => { if (S.tab === tab) panel.replaceChildren(...nodes); };
    const read = async () => {
      if (tab === 'overview') return show(settingsView());
      if (tab === 'versions') return show(versionsView(S.repository));
      if (tab === 'history') {
        const commits = list(await request(`/repositories/${id}/commits?ref=${encodeURIComponent(S.ref)}&page=1`), 'commits');
        return show(refPicker(), commits.length ? el('ol', { class: 'cv-history' }, commits.map((/** @type {any} */ c) =>
          el('li', {}, el('code', {}, short(c.sha)), el('span', { class: 'cv-message' }, c.message || ''),
            el('span', { class: 'cv-muted' }, [c.author, when(c.date)].filter(Boolean).join(' · ')))))
          : el('p', { class: 'cv-muted' }, 'No commits yet.'));
      }
      if (tab === 'files') return show(await filesView(id));
      if (tab === 'graph') {
        const commits = list(await request(`/repositories/${id}/graph`), 'commits');
        const laid = laneLayout(commits);
        return show(el('ol', { class: 'cv-graph' }, laid.map((row, i) => el('li', {},
          el('span', { class: 'cv-lanes' }, row.cells.join(' ')), el('code', {}, short(row.sha)),
          el('span', { class: 'cv-message' }, commits[i].message || '')))));
      }
      const entries = list(S.repository, tab);
      return show(entries.length ? el('ul', { class: 'cv-rows' }, entries.map((/** @type {any} */ entry) =>
        el('li', {}, el('strong', {}, entry.name || entry.title || entry.ref || entry.id || ''),
          el('span', { class: 'cv-muted' }, entryDetail(tab, entry)))))
        : el('p', { class: 'cv-muted' }, `No ${TAB_NAMES[/** @type {keyof typeof TAB_NAMES} */ (tab)].toLowerCase()} yet.`));
    };
    read().catch((error) => show(el('p', { class: 'cv-error' }, error?.message || 'Please try again.')));
  }

  /** The revision the Files and History tabs read: main, a branch or a recorded version. */
  function refPicker() {
    const options = [['', 'main (latest)'],
      ...list(S.repository, 'branches').filter((/** @type {any} */ b) => b.name !== 'main').map((/** @type {any} */ b) => [b.name, `Branch ${b.name}`]),
      ...list(S.repository, 'versions').map((/** @type {any} */ v) => [v.id, `Version ${v.label || short(v.commit)}`])];
    const select = /** @type {HTMLSelectElement} */ (el('select', { 'aria-label': 'Revision',
      onchange: () => { S.ref = select.value; S.path = ''; render(); } },
    options.map(([value, text]) => el('option', { value, selected: value === S.ref }, text))));
    return el('div', { class: 'cv-row' }, el('span', { class: 'cv-muted' }, 'Revision'), select);
  }

  function settingsView() {
    const description = S.repository.description || S.project?.description;
    if (S.repositoryOnly || !S.project) return el('p', { class: 'cv-muted' }, description || 'No description.');
    const project = S.project;
    const where = S.repository.id;
    const kind = typed(`settings:${where}:kind`, /** @type {HTMLSelectElement} */ (el('select', {},
      KINDS.map(([v, t]) => el('option', { value: v, selected: v === project.kind }, t)))));
    const entry = typed(`settings:${where}:entry`, /** @type {HTMLInputElement} */ (el('input', { maxlength: 200, placeholder: 'index.html', value: project.entry || '' })));
    return el('div', { class: 'cv-settings' }, el('p', {}, description || el('span', { class: 'cv-muted' }, 'No description.')),
      el('h3', {}, 'Project settings'),
      el('div', { class: 'cv-row' },
        el('label', { class: 'cv-field' }, el('span', {}, 'Type'), kind),
        el('label', { class: 'cv-field' }, el('span', {}, 'Result file'), entry),
        btn('Save settings', () => act('Saving the settings', async () => {
          await post(`/repositories/${where}/project`, { revision: project.revision, kind: kind.value, entry: entry.value.trim() || null });
          forget(`settings:${where}:kind`, `settings:${where}:entry`);
          return 'The settings are saved.';
        }), { class: 'cv-primary' })));
  }

  function versionsView(/** @type {any} */ answer) {
    const id = S.repository.id;
    const revision = S.project?.revision ?? S.repository.revision;
    const versions = list(answer, 'versions');
    return el('div', {},
      btn('Record the current commit', () => act('Recording a version', async () => { await post(`/repositories/${id}/versions`, { revision, ref: S.ref || 'main' }); })),
      versions.length ? el('ul', { class: 'cv-plain' }, versions.map((/** @type {any} */ version) => {
        const label = typed(`label:${id}:${version.id}`, /** @type {HTMLInputElement} */ (el('input', { maxlength: 80, value: version.label || '', placeholder: 'Label', 'aria-label': 'Label' })));
        return el('li', { class: 'cv-row cv-version' }, el('code', {}, short(version.commit)), label,
          btn('Label', () => act('Labelling', async () => { await post(`/repositories/${id}/versions/${version.id}/label`, { revision, label: label.value.trim() });
            forget(`label:${id}:${version.id}`);
          })),
          version.accepted ? el('span', { class: 'cv-badge' }, 'Accepted')
            : btn('Accept', () => act('Accepting', async () => { await post(`/repositories/${id}/versions/${version.id}/accept`, { revision }); })));
      })) : el('p', { class: 'cv-muted' }, 'No versions yet.'));
  }

  async function filesView(/** @type {string} */ id) {
    const tree = await request(`/repositories/${id}/tree?ref=${encodeURIComponent(S.ref)}&path=${encodeURIComponent(S.path)}`);
    const file = el('div');
    const crumbs = S.path ? S.path.split('/') : [];
    return el('div', { class: 'cv-files' }, refPicker(),
      el('p', { class: 'cv-crumbs' }, btn(S.repository.name, () => { S.path = ''; render(); }, { class: 'cv-link' }),
        crumbs.map((part, i) => [' / ', i === crumbs.length - 1 ? part
          : btn(part, () => { S.path = crumbs.slice(0, i + 1).join('/'); render(); }, { class: 'cv-link' })])),
      el('ul', { class: 'cv-plain cv-entries' }, list(tree, 'entries').map((/** @type {any} */ entry) => el('li', {},
        btn(entry.kind === 'folder' || entry.type === 'tree' ? `${entry.name}/` : entry.name, async () => {
          if (entry.kind === 'folder' || entry.type === 'tree') { S.path = entry.path; render(); return; }
          try {
            const shown = await request(`/repositories/${id}/file?ref=${encodeURIComponent(S.ref)}&path=${encodeURIComponent(entry.path)}`);
            file.replaceChildren(el('p', { class: 'cv-file-name' }, el('code', {}, entry.path), el('span', { class: 'cv-muted' }, sizeText(shown.bytes ?? 0))),
              el('pre', { class: 'cv-file' }, shown.binary ? `A binary file of ${sizeText(shown.bytes ?? 0)}.` : shown.text || ''));
          } catch (error) {
            file.replaceChildren(el('p', { class: 'cv-error' }, /** @type {any} */ (error)?.message || 'Please try again.'));
          }
        }, { class: 'cv-link' })))),
      file);
  }

  // The session is checked again while the module is seen, so a signed-out
  // person is handed back to the host rather than shown stale data.
  const timer = setInterval(() => { if (document.visibilityState === 'visible' && !S.busy) load().catch(() => {}); }, REVALIDATE_MS);
  const onFocus = () => { load().catch(() => {}); };
  window.addEventListener('focus', onFocus);
  load().catch((error) => say(error?.message || 'Please try again.', true));

  return {
    unmount() {
      S.disposed = true;
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
      host.replaceChildren();
    },
  };
}
