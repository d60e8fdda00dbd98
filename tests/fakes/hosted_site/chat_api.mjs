// The site's Chat API for its page: the signed-in account's conversations,
// kept in memory for the life of the site. Messages arrive only through Send.
import { randomUUID } from 'node:crypto';

export function chatApi() {
  const conversations = new Map();
  const summary = ({ id, title }) => ({ id, title });
  /** Answers `path` (after /elvast/api/chat/) with json(status, body); `body` is the parsed request body. */
  const answer = (method, path, body, json) => {
    const [, id, tail] = /^conversations(?:\/([^/]+))?(?:\/(messages))?$/.exec(path) ?? [];
    if (path === 'conversations' && method === 'GET') return json(200, { conversations: [...conversations.values()].map(summary) });
    if (path === 'conversations' && method === 'POST') {
      const made = { id: randomUUID(), title: 'New conversation', messages: [] };
      conversations.set(made.id, made);
      return json(201, summary(made));
    }
    const conversation = id && conversations.get(id);
    if (!conversation) return json(404, { error: 'No such conversation.' });
    if (!tail && method === 'GET') return json(200, conversation);
    if (!tail && method === 'PATCH') {
      const title = typeof body?.title === 'string' ? body.title.trim() : '';
      if (!title) return json(400, { error: 'A conversation needs a title.' });
      conversation.title = title;
      return json(200, summary(conversation));
    }
    if (tail && method === 'POST' && typeof body?.text === 'string' && body.text.trim()) {
      conversation.messages.push(body.text);
      return json(201, { ok: true });
    }
    return json(400, { error: 'Not understood.' });
  };
  return { conversations, answer };
}
