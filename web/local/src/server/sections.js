// @ts-check
// The Server page's sections that only read: the engines, the permissions
// each agent has, the tools and skills, and this computer's connections.
import { element } from '../../../shared/dom.js';

/** @param {string} title @param {string} id @param {string} lead @param {...any} body */
export function section(title, id, lead, ...body) {
  return element('section', { class: 'server-section', id: `server-${id}`, 'aria-labelledby': `server-${id}-title` },
    element('h2', { id: `server-${id}-title` }, title),
    lead ? element('p', { class: 'server-lead' }, lead) : null,
    ...body);
}

/** @param {[string, any][]} rows */
export function facts(rows) {
  return element('dl', { class: 'server-facts' }, rows.map(([term, value]) => [element('dt', null, term), element('dd', null, value)]));
}

/** @param {any} status the server status @param {HTMLElement} providers the slot of the providers panel */
export function drawEngines(status, providers) {
  const connector = status?.connector;
  const runner = status?.runner ?? {};
  const alive = runner.alive === true ? 'Running' : runner.alive === false ? 'Not running; it starts when work is queued' : 'Unknown';
  return section('Engines', 'engines', 'What answers your agents on this computer.',
    facts([
      ['Agent connector', connector ? `Claude Code · ${connector.found ? 'found on this computer' : 'not found on this computer'}` : 'None'],
      ['Sessions', connector?.session ?? '—'],
      ['Sign-in', connector?.signIn ?? '—'],
      ['Background runner', `${alive} · up to ${Number(runner.parallel) || 2} runs at a time`],
    ]),
    providers);
}

/** @param {any} tools the tool status */
export function drawPermissions(tools) {
  const agents = tools?.agents ?? [];
  const described = new Map((tools?.tools ?? []).map((/** @type {any} */ tool) => [tool.name, tool.description]));
  const access = { write: 'Reads and writes Memory', read: 'Reads Memory', none: 'No Memory access' };
  return section('Permissions', 'permissions', 'The tools each agent may use follow from its Memory access; the main agent also curates the feed.',
    agents.length
      ? element('ul', { class: 'server-agents' }, agents.map((/** @type {any} */ agent) => element('li', { class: 'server-agent' },
        element('div', { class: 'server-agent-head' },
          element('strong', null, agent.name || 'Unnamed agent'),
          element('span', { class: 'server-muted' }, access[/** @type {keyof access} */ (agent.memory)] ?? `Memory ${agent.memory}`),
          agent.curator ? element('span', { class: 'server-chip accent' }, 'Curator') : null),
        (agent.tools ?? []).length
          ? element('div', { class: 'server-chips' }, agent.tools.map((/** @type {string} */ name) =>
            element('span', { class: 'server-chip', title: described.get(name) ?? '' }, name)))
          : element('p', { class: 'server-muted' }, 'No tools.'))))
      : element('p', { class: 'server-muted' }, 'No agents yet.'));
}

/** @param {any} status */
export function drawTools(status) {
  const tools = status?.tools ?? [];
  return section('Tools', 'tools', 'Every tool an agent can be given, and the access it needs.',
    element('table', { class: 'server-table' },
      element('thead', null, element('tr', null, element('th', null, 'Tool'), element('th', null, 'Application'), element('th', null, 'Access'), element('th', null, 'What it does'))),
      element('tbody', null, tools.map((/** @type {any} */ tool) => element('tr', null,
        element('td', null, element('code', null, tool.name)),
        element('td', null, tool.owner ?? ''),
        element('td', null, tool.access ?? ''),
        element('td', null, tool.description ?? ''))))));
}

/** @param {any} status */
export function drawSkills(status) {
  const skills = status?.skills ?? [];
  return section('Skills', 'skills', 'What the built-in agents know how to do with their tools.',
    element('ul', { class: 'server-skills' }, skills.map((/** @type {any} */ skill) => element('li', null,
      element('div', { class: 'server-agent-head' },
        element('strong', null, skill.name),
        element('span', { class: 'server-muted' }, `${skill.owner} · version ${skill.version}`),
        skill.curatorOnly ? element('span', { class: 'server-chip accent' }, 'Curator only') : null),
      element('p', null, skill.description),
      element('div', { class: 'server-chips' }, (skill.tools ?? []).map((/** @type {string} */ name) => element('span', { class: 'server-chip' }, name)))))));
}

/** @param {any} status */
export function drawConnections(status) {
  const grants = status?.grants ?? [];
  return section('Connections', 'connections', 'Folders of this computer that direct work may use, and where projects are worked on.',
    facts([['Project work folder', status?.workFolder ? element('code', null, status.workFolder) : 'Not open in this window']]),
    grants.length
      ? element('ul', { class: 'server-grants' }, grants.map((/** @type {any} */ grant) => element('li', null,
        element('div', { class: 'server-agent-head' },
          element('strong', null, grant.name || grant.folder),
          grant.present === false ? element('span', { class: 'server-chip warn' }, 'Folder missing') : null),
        element('code', null, grant.folder),
        element('p', { class: 'server-muted' }, grantUse(grant)),
        grant.note ? element('p', null, grant.note) : null)))
      : element('p', { class: 'server-muted' }, 'No folders are granted. Grant one in Devices to let direct work use it.'));
}

/** @param {any} grant */
function grantUse(grant) {
  const programs = Array.isArray(grant.programs) && grant.programs.length ? `Programs: ${grant.programs.join(', ')}` : 'No programs';
  const files = grant.files ? 'files may be read and written' : 'files are not opened';
  const apps = grant.apps ? 'native applications may open its files' : 'native applications stay closed';
  return `${programs} · ${files} · ${apps}`;
}
