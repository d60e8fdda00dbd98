// @ts-check
// Words and small rules the parts of the Chat page share.

export const TITLE_MAX = 200;
export const EMPTY_LIST = 'No conversations yet. Start one to keep your thoughts and messages together.';
export const DIRTY_QUESTION = 'Discard unsaved conversation changes?';
// Said when a message is saved for the agent, until its answer or its end comes.
export const SENT = 'Sent.';

/** @param {any} error */
export const messageOf = (error) => error?.message || 'Please try again.';
/** @param {string} name */
export const chatWith = (name) => `Chat with ${name}`.slice(0, TITLE_MAX);
