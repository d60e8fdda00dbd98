// @ts-check
// Corvana in the hosted site: the person's repositories on the hosted
// workspace service, their usage and limits, their git credentials, and a
// repository's detail in tabs. `mount(host, shell)` builds it inside `host`;
// every request goes through `shell.request` to the service's own routes.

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
const list = (/** @type {any} */ value, /** @type {string} */ key) => (Array.isArray(value) ? value : Array.isArray(value?.[key]) ? value[key] : []);

/** The commit graph laid out in lanes: each commit keeps the lane of the first child that names it. */
export function laneLayout(/** @type {{sha: string, parents?: string[]}[]} */ commits) {
  /** @type {(string|null)[]} */
  const lanes = [];
  return commits.map((commit) => {
    let lane = lanes.indexOf(commit.sha);
    if (lane < 0) { lane = lanes.indexOf(null); if (lane < 0) lane = lanes.length; }
    for (let i = 0; i < lanes.length; i += 1) if (lanes[i] === commit.sha) lanes[i] = null;
    const parents = commit.parents || [];
    lanes[lane] = parents[0] ?? null;
    for (const parent of parents.slice(1)) if (!lanes.includes(parent)) {
      const free = lanes.indexOf(null);
      if (free < 0) lanes.push(parent); else lanes[free] = parent;
    }
    return { sha: commit.sha, lane, width: lanes.length };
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
    ref: '', path: '',
  };
  const developer = !!shell.developer;
  ensureStylesheet();
  host.classList.add('corvana-site');
  const notice = el('p', { class: 'cv-notice', role: 'status' });
  const body = el('div', { class: 'cv-body' });
  host.replaceChildren(el('header', { class: 'cv-head' }, el('h1', {}, 'Corvana')), notice, body);

  function say(/** @type {string} */ text) { notice.textContent = text || ''; }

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
      say(/** @type {any} */ (error)?.message || 'Please try again.');
    } finally {
      S.busy = false;
      body.inert = false;
    }
  }

  async function load() {
    S.overview = await request('');
    if (S.repository) {
      const id = S.repository.id;
      S.repository = await request(`/repositories/${id}`);
      if (!S.repositoryOnly) {
        try {
          S.project = await request(`/repositories/${id}/project`);
        } catch (error) {
          if (/** @type {any} */ (error)?.status !== 404) throw error;
          S.repositoryOnly = true;
          S.project = null;
          S.note = 'This service keeps repositories only; project settings and results are not available here.';
        }
      }
    }
    render();
  }

  function render() {
    if (S.disposed) return;
    body.replaceChildren(S.repository ? repositoryView() : listView());
  }

  // ---- the list ----

  function listView() {
    const overview = S.overview || {};
    const repositories = list(overview, 'repositories');
    const usage = overview.usage || {};
    const limits = overview.limits || {};
    const name = /** @type {HTMLInputElement} */ (el('input', { maxlength: 64, placeholder: 'Name', 'aria-label': 'Repository name' }));
    const description = /** @type {HTMLInputElement} */ (el('input', { maxlength: 200, placeholder: 'Description', 'aria-label': 'Description' }));
    const kind = /** @type {HTMLSelectElement} */ (el('select', { 'aria-label': 'Type' }, KINDS.map(([v, t]) => el('option', { value: v }, t))));
    const create = () => act('Creating the repository', async () => {
      const payload = { name: name.value.trim(), description: description.value.trim(), kind: kind.value };
      try {
        await post('/repositories', payload);
      } catch (error) {
        const failure = /** @type {any} */ (error);
        if (failure?.status !== 400 || !/supported (data )?fields/i.test(failure.message || '')) throw error;
        await post('/repositories', { name: payload.name, description: payload.description });
        return 'The repository was created. The service does not keep project types yet.';
      }
      return 'The repository was created.';
    });
    return el('div', {},
      el('section', { class: 'cv-usage' },
        el('span', {}, `${repositories.length}${limits.repositories ? ` of ${limits.repositories}` : ''} repositories`),
        usage.bytes !== undefined ? el('span', {}, `${Math.round(usage.bytes / 1048576)} MiB used${limits.bytes ? ` of ${Math.round(limits.bytes / 1048576)} MiB` : ''}`) : null,
        overview.engine?.version ? el('span', { class: 'cv-muted' }, `git ${overview.engine.version}`) : null),
      repositories.length ? el('ul', { class: 'cv-cards' }, repositories.map((/** @type {any} */ repository) =>
        el('li', { class: 'cv-card' },
          btn(repository.name, () => { S.repository = repository; S.repositoryOnly = false; S.tab = 'overview'; S.note = ''; act('Opening', async () => {}); }, { class: 'cv-link' }),
          el('p', { class: 'cv-muted' }, repository.description || ''))))
        : el('p', { class: 'cv-empty' }, 'No repositories yet.'),
      el('section', {}, el('h3', {}, 'New repository'), el('div', { class: 'cv-row' }, name, kind, description, btn('Create', create))),
      credentialsView(list(overview, 'credentials')));
  }

  function credentialsView(/** @type {any[]} */ credentials) {
    const label = /** @type {HTMLInputElement} */ (el('input', { maxlength: 60, placeholder: 'Label', 'aria-label': 'Credential label' }));
    return el('section', { class: 'cv-credentials' }, el('h3', {}, 'Git credentials'),
      S.shownSecret ? el('div', { class: 'cv-secret' },
        el('p', {}, 'Copy this now; it is shown only once.'),
        el('code', {}, S.shownSecret.secret || S.shownSecret.token || ''),
        btn('Done', () => { S.shownSecret = null; render(); })) : null,
      credentials.length ? el('ul', { class: 'cv-plain' }, credentials.map((/** @type {any} */ credential) =>
        el('li', {}, `${credential.label || credential.id} `, el('span', { class: 'cv-muted' }, credential.createdAt || ''),
          credential.revokedAt ? el('span', { class: 'cv-muted' }, ' · revoked')
            : btn('Revoke', () => act('Revoking the credential', async () => { await post(`/credentials/${credential.id}/revoke`); return 'The credential was revoked.'; })))))
        : el('p', { class: 'cv-muted' }, 'No credentials.'),
      el('div', { class: 'cv-row' }, label, btn('Create credential', () => act('Creating the credential', async () => {
        S.shownSecret = await post('/credentials', { label: label.value.trim() });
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
      el('p', {}, accepted ? `Accepted: ${accepted.label || short(accepted.commit)}` : 'Nothing has been accepted yet.'),
      results.length ? el('div', { class: 'cv-row' }, results.map((/** @type {any} */ result) => [
        btn('Open result', () => act('Starting the preview', async () => {
          const started = await post(`/repositories/${repository.id}/results/${result.id}/start`, { revision: project.revision });
          if (started?.url) window.open(started.url, '_blank', 'noopener');
        })),
        btn('Stop preview', () => act('Stopping the preview', async () => {
          await post(`/repositories/${repository.id}/results/${result.id}/stop`, { revision: project.revision });
        })),
        result.url ? btn('Open in tab', () => (shell.openTab ? shell.openTab(result.url) : window.open(result.url, '_blank', 'noopener'))) : null])) : null,
      developer && repository.cloneUrl ? el('p', {}, 'Clone: ', el('code', {}, repository.cloneUrl)) : null,
      el('div', { class: 'cv-tabs', role: 'tablist' }, tabs.map((name) => el('button', {
        type: 'button', role: 'tab', 'aria-selected': String(S.tab === name), class: S.tab === name ? 'cv-active' : undefined,
        onclick: () => { S.tab = name; render(); } }, TAB_NAMES[/** @type {keyof typeof TAB_NAMES} */ (name)]))),
      panel,
      btn('Delete repository…', () => {
        if (!confirm(`Delete ${repository.name}?`)) return;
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
      if (tab === 'versions') return show(versionsView(await request(`/repositories/${id}/versions`).catch(() => S.repository)));
      if (tab === 'history') {
        const commits = list(await request(`/repositories/${id}/commits?ref=${encodeURIComponent(S.ref)}&page=1`), 'commits');
        return show(el('ol', { class: 'cv-history' }, commits.map((/** @type {any} */ c) =>
          el('li', {}, el('code', {}, short(c.sha)), ` ${c.message || ''} `, el('span', { class: 'cv-muted' }, `${c.author || ''} ${c.date || ''}`)))));
      }
      if (tab === 'files') return show(await filesView(id));
      if (tab === 'graph') {
        const commits = list(await request(`/repositories/${id}/graph`), 'commits');
        const laid = laneLayout(commits);
        return show(el('ol', { class: 'cv-graph' }, laid.map((row, i) => el('li', {},
          el('span', { class: 'cv-lanes' }, Array.from({ length: row.width }, (_, lane) => (lane === row.lane ? '●' : '│')).join(' ')),
          ` ${short(row.sha)} ${commits[i].message || ''}`))));
      }
      const key = { branches: 'branches', runs: 'runs', contributors: 'contributors' }[tab] || tab;
      const entries = list(S.repository, key);
      return show(entries.length ? el('ul', { class: 'cv-plain' }, entries.map((/** @type {any} */ entry) =>
        el('li', {}, entry.name || entry.title || entry.ref || entry.id || JSON.stringify(entry))))
        : el('p', { class: 'cv-muted' }, `No ${TAB_NAMES[/** @type {keyof typeof TAB_NAMES} */ (tab)].toLowerCase()} yet.`));
    };
    read().catch((error) => show(el('p', { class: 'cv-error' }, error?.message || 'Please try again.')));
  }

  function settingsView() {
    if (S.repositoryOnly || !S.project) return el('p', { class: 'cv-muted' }, S.repository.description || '');
    const project = S.project;
    const kind = /** @type {HTMLSelectElement} */ (el('select', { 'aria-label': 'Type' }, KINDS.map(([v, t]) => el('option', { value: v, selected: v === project.kind }, t))));
    const entry = /** @type {HTMLInputElement} */ (el('input', { maxlength: 200, 'aria-label': 'Result file', value: project.entry || '' }));
    return el('div', {}, el('p', {}, project.description || S.repository.description || ''),
      el('div', { class: 'cv-row' }, kind, entry, btn('Save settings', () => act('Saving the settings', async () => {
        await post(`/repositories/${S.repository.id}/project`, { revision: project.revision, kind: kind.value, entry: entry.value.trim() || null });
        return 'The settings are saved.';
      }))));
  }

  function versionsView(/** @type {any} */ answer) {
    const id = S.repository.id;
    const revision = S.project?.revision ?? S.repository.revision;
    const versions = list(answer, 'versions');
    return el('div', {},
      btn('Record the current commit', () => act('Recording a version', async () => { await post(`/repositories/${id}/versions`, { revision, ref: S.ref || 'main' }); })),
      versions.length ? el('ul', { class: 'cv-plain' }, versions.map((/** @type {any} */ version) => {
        const label = /** @type {HTMLInputElement} */ (el('input', { maxlength: 80, value: version.label || '', 'aria-label': 'Label' }));
        return el('li', { class: 'cv-row' }, el('code', {}, short(version.commit)), label,
          btn('Label', () => act('Labelling', async () => { await post(`/repositories/${id}/versions/${version.id}/label`, { revision, label: label.value.trim() }); })),
          version.accepted ? el('span', { class: 'cv-badge' }, 'Accepted')
            : btn('Accept', () => act('Accepting', async () => { await post(`/repositories/${id}/versions/${version.id}/accept`, { revision }); })));
      })) : el('p', { class: 'cv-muted' }, 'No versions yet.'));
  }

  async function filesView(/** @type {string} */ id) {
    const tree = await request(`/repositories/${id}/tree?ref=${encodeURIComponent(S.ref)}&path=${encodeURIComponent(S.path)}`);
    const file = el('div');
    return el('div', { class: 'cv-files' },
      el('p', {}, btn('(root)', () => { S.path = ''; render(); }, { class: 'cv-link' }), S.path ? ` / ${S.path}` : ''),
      el('ul', { class: 'cv-plain' }, list(tree, 'entries').map((/** @type {any} */ entry) => el('li', {},
        btn(entry.kind === 'folder' || entry.type === 'tree' ? `${entry.name}/` : entry.name, async () => {
          if (entry.kind === 'folder' || entry.type === 'tree') { S.path = entry.path; render(); return; }
          try {
            const shown = await request(`/repositories/${id}/file?ref=${encodeURIComponent(S.ref)}&path=${encodeURIComponent(entry.path)}`);
            file.replaceChildren(el('pre', { class: 'cv-file' }, shown.binary ? `A binary file of ${shown.bytes} bytes.` : shown.text || ''));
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
  load().catch((error) => say(error?.message || 'Please try again.'));

  return {
    unmount() {
      S.disposed = true;
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
      host.replaceChildren();
    },
  };
}

function ensureStylesheet() {
  const href = new URL('style.css', import.meta.url).href;
  if ([...document.querySelectorAll('link[rel=stylesheet]')].some((link) => /** @type {HTMLLinkElement} */ (link).href === href)) return;
  document.head.append(el('link', { rel: 'stylesheet', href }));
}
