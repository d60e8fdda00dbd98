// The processes a check started under its work folder, found by the data
// folder every one of them carries in its environment (the program, its
// browser, its web processes) or, for the browser's own helpers, by the
// profile folder their command line names, however they were started and
// whoever is their parent now.
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

/**
 * The ids of the processes, this one apart, whose XDG_DATA_HOME is
 * `<work>/xdg` or whose browser profile is in `work`. The browser's helper
 * processes (its network and storage services, which write into the
 * profile, and its page processes) write their titles over the memory their
 * environment is read from, so only the profile their command line names
 * tells them.
 */
export function processesUnder(work) {
  const mark = `XDG_DATA_HOME=${join(work, 'xdg')}\0`;
  const profile = `--user-data-dir=${work}/`;
  const read = (name, file) => readFileSync(`/proc/${name}/${file}`, 'latin1');
  return readdirSync('/proc').filter((name) => {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) return false;
    try {
      return read(name, 'environ').includes(mark) || read(name, 'cmdline').includes(profile);
    } catch {
      return false;  // ended meanwhile
    }
  });
}

/**
 * One line for each of them: its id, its parent's, its state, what it waits
 * in, how many seconds ago it started and its command, so that a program
 * that never showed a window says where it stands, and one started again in
 * place of the first is told from it.
 */
export function describeProcessesUnder(work) {
  const now = Number(readFileSync('/proc/uptime', 'latin1').split(' ')[0]);
  return processesUnder(work).map((id) => {
    try {
      const stat = readFileSync(`/proc/${id}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // Its start, in the kernel's clock ticks since boot: a hundred a second on Linux here.
      const age = Math.round(now - Number(fields[19]) / 100);
      const wchan = readFileSync(`/proc/${id}/wchan`, 'latin1');
      const command = readFileSync(`/proc/${id}/cmdline`, 'latin1').split('\0').join(' ').slice(0, 120);
      return `${id} ${fields[1]} ${fields[0]} ${wchan || '-'} ${age}s ${command}`;
    } catch {
      return `${id} (ended)`;
    }
  });
}

/**
 * Waits, for at most `ms`, until none of them is left, so that a folder is
 * removed only once nothing writes into it any more. An ending has no event
 * to wait on from here, so /proc is read again every 100 ms.
 */
export async function processesEnded(work, ms = 30000) {
  const end = Date.now() + ms;
  while (processesUnder(work).length > 0 && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 100));
}

/**
 * Ends every one of them at once, whatever its process group (the program's
 * browser and its helpers are not all in the program's), and waits, for at
 * most `ms`, until none is left. A process one of them started just before
 * its end is found on a later pass and ended too.
 */
export async function killProcessesUnder(work, ms = 30000) {
  const end = Date.now() + ms;
  for (let left = processesUnder(work); left.length > 0 && Date.now() < end; left = processesUnder(work)) {
    for (const id of left) {
      try {
        process.kill(Number(id), 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * The process groups of the background runners among them: a runner outlives
 * the program by design and leaves only after its idle minute, with the jobs
 * it started in its group.
 */
function runnerGroupsUnder(work) {
  const groups = new Set();
  for (const id of processesUnder(work)) {
    try {
      if (!readFileSync(`/proc/${id}/cmdline`, 'latin1').split('\0').includes('--runner')) continue;
      // The group is field 5 of stat, counted after the name's closing parenthesis.
      const stat = readFileSync(`/proc/${id}/stat`, 'latin1');
      const group = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
      if (group > 1 && group !== process.pid) groups.add(group);
    } catch {
      // ended meanwhile
    }
  }
  return groups;
}

/**
 * Removes a check's work folder once nothing started under it is left, since
 * a process still ending (a web process, above all) would write into it again
 * after the removal; removal is tried again for a while. The background
 * runner is ended first rather than waited for.
 */
export async function removeWorkFolder(work) {
  for (const group of runnerGroupsUnder(work)) {
    try {
      process.kill(-group, 'SIGKILL');
    } catch {
      // ended meanwhile
    }
  }
  await processesEnded(work);
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
