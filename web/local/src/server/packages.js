// @ts-check
// What the Server page shows of one package and says after an action on it.

// The applications that ship inside the program, by the names people know
// them by; a package of the person's own keeps its manifest's name, else its id.
const BUILT_IN_NAMES = new Map([
  ['memory', 'Memory'], ['chat', 'Chat'], ['agents', 'Agents'], ['canvas', 'Canvas'], ['compute', 'Devices'],
  ['corvana', 'Corvana'], ['feed-templates', 'Feed templates'],
]);

/** The name a person reads for a package id. @param {string} id */
export const packageName = (id) => BUILT_IN_NAMES.get(id) ?? id;

/**
 * One package of the list as the page draws it: its name (from the active
 * installed version's manifest, else the id), the versions it can be moved
 * to, and whether a rollback is offered and to which version.
 * @param {any} entry a member of the package list's `packages`
 */
export function packageRow(entry) {
  const installed = Array.isArray(entry?.installed) ? entry.installed : [];
  const active = typeof entry?.active === 'string' ? entry.active : '';
  const activeInstalled = installed.find((/** @type {any} */ version) => version?.version === active) ?? null;
  const named = activeInstalled?.name ?? installed.find((/** @type {any} */ version) => typeof version?.name === 'string')?.name;
  return {
    id: String(entry?.id ?? ''),
    name: typeof named === 'string' && named ? named : packageName(String(entry?.id ?? '')),
    active,
    bundled: entry?.bundled ?? null,
    knownGood: entry?.knownGood ?? null,
    installed: installed.map((/** @type {any} */ version) => ({ version: String(version?.version ?? ''), active: version?.version === active })),
    usable: installed.filter((/** @type {any} */ version) => version?.version !== active).map((/** @type {any} */ version) => String(version.version)),
    rollbackTo: activeInstalled ? entry?.knownGood || entry?.bundled || 'bundled' : null,
    failed: (Array.isArray(entry?.failed) ? entry.failed : []).map((/** @type {any} */ record) => ({
      version: String(record?.version ?? ''), reason: String(record?.reason ?? ''),
    })),
  };
}

export const noticeAfter = {
  /** @param {any} answer */
  activate: (answer) => `${packageName(answer.id)} ${answer.version} is active; it is served on the next load of that application.`,
  /** After a rollback to no installed version, the version the person chose was the one called "bundled". @param {any} answer */
  rollback: (answer) => `${packageName(answer.id)} ${answer.version || 'bundled'} is served again.`,
  /** @param {any} answer */
  install: (answer) => `${packageName(answer.id)} ${answer.version} is installed. Choose “Use ${answer.version}” to serve it.`,
};
