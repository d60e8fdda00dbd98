// A run's end, awaited over the Devices API.

/**
 * Waits until the run `id` has ended, `most` ms at most, asking its output
 * route for nothing new: the route answers as soon as the run ends, or after
 * `wait` ms. True when the run has ended.
 * @param {{runOutput: (id: string, after: number, wait: number) => Promise<{live: boolean}>}} api
 * @param {string} id
 * @param {{most: number, wait: number}} times
 */
export async function awaitRunEnd(api, id, { most, wait }) {
  const until = Date.now() + most;
  while (Date.now() < until) {
    const answer = await api.runOutput(id, Number.MAX_SAFE_INTEGER, Math.min(wait, until - Date.now()));
    if (!answer.live) return true;
  }
  return false;
}
