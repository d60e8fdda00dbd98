// The hosted site's application host for Corvana: at the route app=corvana
// its page loads the Corvana module the program supplies under
// /elvast/corvana/0.1.0/ and mounts it with the host interface, whose
// requests go to the site's /elvast/api/; the site hands /elvast/api/corvana…
// on to the hosted workspace service with the signed-in account's token.
import { request as httpsRequest } from 'node:https';

/**
 * Part of the page's script: `mountCorvana(main, signedIn)` fills the main
 * area when the route names Corvana, with the module once someone is signed in.
 * With `report`, the page tells the site once the module is mounted whether
 * its stylesheet took effect (POST /elvast/test/report), for checks that
 * cannot look into the page.
 */
export function corvanaHostScript({ report = false } = {}) {
  return `
function mountCorvana(main, signedIn) {
  if (!signedIn) {
    main.replaceChildren(Object.assign(document.createElement('p'), { id: 'corvana-signed-out', textContent: 'Sign in to use Corvana.' }));
  } else {
    const developer = Object.assign(document.createElement('label'), { className: 'developer' });
    const box = Object.assign(document.createElement('input'), { type: 'checkbox', checked: localStorage.getItem('developer') === '1' });
    developer.append(box, ' Developer mode');
    const area = Object.assign(document.createElement('div'), { id: 'app-host' });
    main.replaceChildren(developer, area);
    const request = async (path, options = {}) => {
      const body = options.body === undefined ? undefined : JSON.stringify(options.body);
      const answer = await fetch('/elvast/api/' + path, { method: options.method || 'GET', cache: 'no-store', credentials: 'same-origin',
        headers: { Accept: 'application/json', ...(body ? { 'Content-Type': 'application/json' } : {}) }, body,
        signal: AbortSignal.timeout(options.timeout || 20000) });
      if (answer.status === 204) return null;
      const data = await answer.json().catch(() => undefined);
      if (data === undefined) {
        throw Object.assign(new Error(answer.ok ? 'Corvana on this computer gave an unreadable answer.' : 'Corvana on this computer could not complete this request.'), { status: answer.ok ? 500 : answer.status });
      }
      if (!answer.ok) throw Object.assign(new Error(data?.error || 'Please try again.'), { status: answer.status, data });
      return data;
    };
    let mounted = null;
    const mountModule = async () => {
      mounted?.unmount();
      const { mount } = await import('/elvast/corvana/0.1.0/app.js');
      mounted = mount(area, { local: false, request, developer: box.checked, sessionExpired: () => location.reload(),
        validateSession: () => request('session'), visible: () => document.visibilityState === 'visible',
        openTab: (url) => window.open(url, '_blank', 'noopener') });
      window.__corvanaMounted = true;
      ${report ? 'reportLook();' : ''}
    };
    const reportLook = async () => {
      const styled = () => getComputedStyle(area).paddingTop === '16px';
      for (let tries = 0; tries < 100 && !styled(); ++tries) await new Promise((resolve) => setTimeout(resolve, 100));
      await fetch('/elvast/test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ mounted: true, styled: styled() }) });
    };
    box.addEventListener('change', () => { localStorage.setItem('developer', box.checked ? '1' : '0'); mountModule(); });
    mountModule();
  }
}`;
}

/**
 * Hands one request of the page on to the workspace service's client API
 * (`workspace`: {port, ca, token, account}) and its answer back.
 */
export function proxyToWorkspace(request, response, workspace, path) {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = Buffer.concat(chunks);
    const forwarded = httpsRequest({
      host: '127.0.0.1', port: workspace.port, path: `/elvast/client/api/${path}`, method: request.method, ca: workspace.ca,
      headers: { Authorization: `Bearer ${workspace.token}`, 'X-Elvast-Account': workspace.account,
        'Content-Type': 'application/json', 'Content-Length': body.length },
    }, (answer) => {
      response.writeHead(answer.statusCode, { 'Content-Type': answer.headers['content-type'] ?? 'application/json', 'Cache-Control': 'no-store' });
      answer.pipe(response);
    });
    forwarded.on('error', (error) => {
      response.writeHead(502, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ error: `The workspace service did not answer: ${error.message}` }));
    });
    forwarded.end(body);
  });
}
