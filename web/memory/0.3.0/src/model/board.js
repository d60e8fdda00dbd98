// @ts-check
// The columns of the Kanban board. Their order is fixed by what they stand
// for, never by the records' order: a card moved to another column is then
// the newest record, and columns in the order of their first records would
// jump about under the person's pointer. A declared choice keeps every one of
// its options as a column, empty or not, so a card can always be moved back.
import { KINDS, kindLabel } from './vocabulary.js';
import { groupRecords, propName } from './records.js';

export const NO_VALUE = 'No value';

/** A board is always in columns: ungrouped, it shows one column per kind. @param {string} groupBy */
export function boardGrouping(groupBy) {
  return groupBy === 'none' ? 'type' : groupBy;
}

// Made on first use: a collator loads the engine's collation data, which
// every start would pay for while most never draw a board.
/** @type {((a: string, b: string) => number) | null} */
let collate = null;
/** @param {string} a @param {string} b */
const byName = (a, b) => (collate ??= new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }).compare)(a, b);

/**
 * The board's columns, each with its cards.
 * @param {any[]} records
 * @param {string} groupBy as the view has it ('none' is by kind)
 * @param {any[]} declared the place's declared properties
 * @param {Iterable<string>} [seen] values of the property shown before on this board, kept as columns when their last card moved away
 * @returns {{name: string, records: any[]}[]}
 */
export function boardColumns(records, groupBy, declared, seen = []) {
  const grouping = boardGrouping(groupBy);
  const groups = new Map(groupRecords(records, grouping).map((group) => [group.name, group.records]));
  /** @type {string[]} */
  let names;
  if (grouping === 'type') {
    const kinds = KINDS.map(([id]) => kindLabel(id));
    names = [...kinds.filter((name) => groups.has(name)), ...[...groups.keys()].filter((name) => !kinds.includes(name)).sort(byName)];
  } else if (grouping === 'parent') {
    names = ['Top level', 'Inside a folder or page'].filter((name) => groups.has(name));
  } else if (grouping === 'tag') {
    names = [...groups.keys()].filter((name) => name !== 'No tag').sort(byName);
    if (groups.has('No tag')) names.push('No tag');
  } else {
    const property = declared.find((p) => p.name === propName(grouping));
    const options = ['select', 'multi'].includes(property?.type) ? [...(property.options ?? [])] : [];
    const found = [...new Set([...groups.keys(), ...seen])].filter((name) => name !== NO_VALUE && !options.includes(name)).sort(byName);
    names = [...options, ...found];
    if (groups.has(NO_VALUE)) names.push(NO_VALUE);
  }
  return names.map((name) => ({ name, records: groups.get(name) ?? [] }));
}

/**
 * Whether cards can be moved between the columns: only on a board of one
 * property that holds a single text, which a move sets. A number, a date or
 * a list would be written as text and refused on save.
 * @param {string} groupBy @param {any[]} declared
 */
export function boardMovable(groupBy, declared) {
  const name = propName(boardGrouping(groupBy));
  if (name === null) return false;
  const type = declared.find((p) => p.name === name)?.type;
  return type === undefined || type === 'text' || type === 'select';
}
