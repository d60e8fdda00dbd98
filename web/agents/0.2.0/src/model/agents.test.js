import { test } from 'node:test';
import assert from 'node:assert/strict';
import { activityText, engineChoices, orderAgents, subAgentsOf } from './agents.js';

test('the main agent and the built-in agents come first, archived agents last', () => {
  const agents = [
    { id: 'mine', name: 'Mine', starter: null },
    { id: 'builder', name: 'Builder', starter: 'builder' },
    { id: 'old', name: 'Old', starter: null, status: 'archived' },
    { id: 'devices', name: 'Devices manager', starter: 'compute' },
    { id: 'tibrel', name: 'Tibrel', starter: 'assistant', main: true },
    { id: 'later', name: 'Later', starter: null },
  ];
  const { active, archived } = orderAgents(agents);
  assert.deepEqual(active.map((agent) => agent.id), ['tibrel', 'builder', 'devices', 'mine', 'later']);
  assert.deepEqual(archived.map((agent) => agent.id), ['old']);
  // Another agent made main goes to the top; the assistant keeps its place among the built-in ones.
  const moved = orderAgents([{ ...agents[4], main: false }, { ...agents[0], main: true }, agents[1]]);
  assert.deepEqual(moved.active.map((agent) => agent.id), ['mine', 'tibrel', 'builder']);
});

test('sub-agents are those that name the agent as parent or that it lists', () => {
  const parent = { id: 'p', children: [{ id: 'b' }] };
  const agents = [parent, { id: 'a', parentId: 'p' }, { id: 'b', parentId: null }, { id: 'c', parentId: 'x' }];
  assert.deepEqual(subAgentsOf(parent, agents).map((agent) => agent.id), ['a', 'b']);
  assert.deepEqual(subAgentsOf({ id: 'c', children: [] }, agents), []);
});

test('activity reads as a sentence with who did it', () => {
  assert.equal(activityText({ kind: 'agent.updated', actor: { kind: 'person' } }), 'Name or instructions changed by you');
  assert.equal(activityText({ kind: 'canvas.updated', actor: { kind: 'agent', id: 'x' } }), 'Canvas changed by an agent');
  assert.equal(activityText({ kind: 'something.new' }), 'something new');
});

test('engines offer the connection\'s default, its models, and a saved engine no longer offered', () => {
  const engines = { claude: [{ id: 'opus', label: 'Opus' }, { id: 'gpt', provider: 'chatgpt' }, { id: 'haiku', name: 'Haiku', provider: 'claude-code' }], chatgpt: ['gpt-5'] };
  assert.deepEqual(engineChoices(engines, ''), [
    { value: '', label: 'Claude Code default' }, { value: 'opus', label: 'Opus' }, { value: 'haiku', label: 'Haiku' },
  ]);
  assert.deepEqual(engineChoices(engines, '', 'chatgpt'), [{ value: '', label: 'ChatGPT default' }, { value: 'gpt-5', label: 'gpt-5' }]);
  assert.deepEqual(engineChoices(null, 'sonnet-3').at(-1), { value: 'sonnet-3', label: 'sonnet-3 (not offered now)' });
});
