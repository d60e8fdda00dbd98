// A stand-in for the hosted website behind the main-site tab, over HTTPS on
// loopback with the fixture's certificate. It speaks the site's API as the
// program's request script calls it: the session, the Memory search and the
// approval of a Games sign-in code, all answered from a sign-in cookie.
//
// Its page under /elvast/ (workspace_page.mjs) shows who is signed in and
// has "Sign in" and "Sign out" buttons: signing in sets the cookie the gateway
// would, signing out passes through the gateway's logout address. Signed in,
// it has the navigation of the applications and Chat (chat_api.mjs); at the
// route app=corvana it hosts the Corvana module (corvana_host.mjs).
import { createServer } from 'node:https';
import { chatApi } from './chat_api.mjs';
import { proxyToWorkspace } from './corvana_host.mjs';
import { PAGE_POLICY, PAGE_STYLE, pageHtml, pageScript } from './workspace_page.mjs';

export const PERSON = { id: 'acct-fixture-shell', email: 'person@example.test' };
const COOKIE = 'fixture_session';

/**
 * Starts the site; gives {origin, website, approvals, requests, reports,
 * chat, down(), up(), stop()}, where `down` stops answering (every connection
 * closed, so a visit is refused) until `up` listens again at the same
 * origin; `requests` lists each request as "METHOD path" in the order it
 * came, `reports` what the page reported (see corvanaHostScript;
 * only with `report`) and `chat` holds the conversations by id. `approve(code)`
 * passes an approved Games sign-in code on, as the real site tells the games
 * service; `workspace` ({port, ca, token, account}) is the workspace service
 * behind the site's Corvana routes. POST /elvast/test/expire ends every
 * session until the next sign-in.
 *
 * With `gateway`, an access gateway of its own origin stands in front of the
 * site, as the real one does: a signed-out visit to the site's page goes to
 * the gateway's sign-in page, whose "Continue" returns to the site signed in.
 * Its "host:port" is `gatewayHost`. With `everyoneSignedIn`, every visit
 * counts as signed in, for checks that cannot click in the site's page.
 */
export async function startHostedSite({ cert, key, approve = async () => {}, workspace = null, gateway = false,
  everyoneSignedIn = false, report = false }) {
  const approvals = [];
  const requests = [];
  const reports = [];
  const chat = chatApi();
  let expired = false;
  let gatewayOrigin = null;
  let siteOrigin = null;
  const server = createServer({ cert, key }, (request, response) => {
    const url = new URL(request.url, 'https://127.0.0.1');
    requests.push(`${request.method} ${url.pathname}`);
    const signedIn = !expired && (everyoneSignedIn || (request.headers.cookie ?? '').split(/;\s*/).includes(`${COOKIE}=1`));
    const json = (status, body) => {
      response.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      response.end(JSON.stringify(body));
    };
    const file = (type, text, headers = {}) => {
      response.writeHead(200, { 'Content-Type': `${type}; charset=utf-8`, 'Cache-Control': 'no-store', ...headers });
      response.end(text);
    };
    const path = url.pathname;
    if (gatewayOrigin && !signedIn && request.method === 'GET' && (path === '/elvast/' || path === '/elvast')) {
      const back = `${siteOrigin}${path}${url.search}`;
      response.writeHead(302, { Location: `${gatewayOrigin}/cdn-cgi/access/login/site?redirect_url=${encodeURIComponent(back)}` });
      response.end();
    } else if (gatewayOrigin && request.method === 'GET' && path === '/cdn-cgi/access/authorized') {
      // The gateway hands the person back with the site's session cookie.
      const back = new URL(url.searchParams.get('redirect_url') ?? '/elvast/', siteOrigin);
      expired = false;
      response.writeHead(302, { Location: back.origin === siteOrigin ? back.href : `${siteOrigin}/elvast/`,
        'Set-Cookie': `${COOKIE}=1; Path=/; Secure; HttpOnly; SameSite=Lax` });
      response.end();
    } else if (request.method === 'GET' && (path === '/elvast/' || path === '/elvast')) {
      file('text/html', pageHtml(signedIn, PERSON.email), { 'Content-Security-Policy': PAGE_POLICY });
    } else if (request.method === 'GET' && path === '/elvast/site/page.css') {
      file('text/css', PAGE_STYLE);
    } else if (request.method === 'GET' && path === '/elvast/site/page.js') {
      file('text/javascript', pageScript({ report }));
    } else if (path.startsWith('/elvast/api/chat/')) {
      if (!signedIn) return json(401, { error: 'Sign in first.' });
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        let parsed = null;
        try { parsed = body ? JSON.parse(body) : null; } catch (_) { parsed = null; }
        chat.answer(request.method, path.slice('/elvast/api/chat/'.length), parsed, json);
      });
    } else if (request.method === 'POST' && path === '/elvast/test/report') {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        reports.push(JSON.parse(body || 'null'));
        response.writeHead(204);
        response.end();
      });
    } else if (request.method === 'POST' && path === '/elvast/test/expire') {
      expired = true;
      response.writeHead(204);
      response.end();
    } else if (path === '/elvast/api/corvana' || path.startsWith('/elvast/api/corvana/')) {
      if (!signedIn) json(401, { error: 'Sign in first.' });
      else if (!workspace) json(404, { error: 'Not found.' });
      else proxyToWorkspace(request, response, workspace, `${path.slice('/elvast/api/'.length)}${url.search}`);
    } else if (request.method === 'POST' && path === '/elvast/test/sign-in') {
      expired = false;
      response.writeHead(204, { 'Set-Cookie': `${COOKIE}=1; Path=/; Secure; HttpOnly; SameSite=Lax` });
      response.end();
    } else if (request.method === 'GET' && path === '/cdn-cgi/access/logout') {
      // The gateway's own page says goodbye before it returns to the site.
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Set-Cookie': `${COOKIE}=0; Path=/; Secure; HttpOnly; Max-Age=0` });
      response.end('<!doctype html><title>Signed out</title><p>You are signed out.</p><script>setTimeout(() => { location.href = "/elvast/"; }, 400);</script>');
    } else if (request.method === 'GET' && path === '/elvast/api/session') {
      if (signedIn) json(200, PERSON);
      else json(401, { error: 'Sign in first.' });
    } else if (request.method === 'GET' && path === '/elvast/api/memory/search') {
      if (!signedIn) json(401, { error: 'Sign in first.' });
      else json(200, { results: [{ id: 'hosted-1', type: 'page', title: `Hosted ${url.searchParams.get('q')}`, snippet: 'On the company server' }] });
    } else if (request.method === 'POST' && path === '/elvast/api/client/login/approve') {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        if (!signedIn) return json(401, { error: 'Sign in first.' });
        let code = null;
        try { code = JSON.parse(body).code; } catch (_) { code = null; }
        if (typeof code !== 'string' || !code) return json(400, { error: 'No code.' });
        approvals.push(code);
        return approve(code).then(() => json(200, { ok: true }), (error) => json(502, { error: String(error) }));
      });
    } else {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('Not here.');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const origin = `https://127.0.0.1:${port}`;
  siteOrigin = origin;
  const front = gateway ? await startGateway({ cert, key, site: origin }) : null;
  gatewayOrigin = front?.origin ?? null;
  return {
    origin,
    website: `${origin}/elvast/`,
    gatewayHost: front ? new URL(front.origin).host : null,
    approvals,
    requests,
    reports,
    chat: chat.conversations,
    down: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
    up: () => new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject);
        resolve();
      });
    }),
    stop: async () => {
      await front?.stop();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/** The access gateway's sign-in page: "Continue" returns to the site signed in. */
async function startGateway({ cert, key, site }) {
  const server = createServer({ cert, key }, (request, response) => {
    const url = new URL(request.url, 'https://127.0.0.1');
    if (request.method === 'GET' && url.pathname.startsWith('/cdn-cgi/access/login')) {
      const back = url.searchParams.get('redirect_url') ?? `${site}/elvast/`;
      const next = `${site}/cdn-cgi/access/authorized?redirect_url=${encodeURIComponent(back)}`;
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end(`<!doctype html><title>Sign in</title><h1>Sign in to Quorvel</h1><a id="gateway-continue" href="${next.replace(/&/g, '&amp;').replace(/"/g, '&quot;')}">Continue</a>`);
    } else {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('Not here.');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `https://127.0.0.1:${server.address().port}`, stop: () => new Promise((resolve) => server.close(resolve)) };
}
