// A request of the Corvana window's own page to its API, as its scripts ask:
// JSON in and out, the answer's status beside its body (null for 204).

/** @param {import('playwright-core').Page} page @param {string} path after `/elvast/api/corvana` @param {unknown} [body] sent with POST when given */
export function askCorvana(page, path, body) {
  return page.evaluate(async ([path, body]) => {
    const answer = await fetch(`/elvast/api/corvana${path}`, body === undefined ? { cache: 'no-store' }
      : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    return { status: answer.status, body: answer.status === 204 ? null : await answer.json() };
  }, [path, body]);
}
