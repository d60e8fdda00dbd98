// @ts-check
// Pure functions over records: the collection query, the changed fields of a
// save, property values that keep their JSON type, tags and grouping.
import { formatDate } from '../../../../shared/dates.js';
import { FIELDS, kindLabel } from './vocabulary.js';

export const DEFAULT_CONFIG = Object.freeze({
  groupBy: 'none', sort: 'updated', dir: 'desc', types: [], tags: [], q: '',
  visible: ['type', 'tags', 'updated', 'excerpt'], depth: 2,
});

/** The groupings the server's views take besides a property (`prop:<name>`). */
export const GROUPINGS = ['none', 'type', 'tag', 'parent'];

/** A saved view's config laid over the defaults. @param {any} config */
export function viewConfig(config) {
  const merged = { ...DEFAULT_CONFIG, ...(config && typeof config === 'object' ? config : {}) };
  for (const list of ['types', 'tags', 'visible']) if (!Array.isArray(merged[list])) merged[list] = [...DEFAULT_CONFIG[list]];
  // A grouping this version does not know is shown ungrouped rather than as one "No value" group.
  if (!GROUPINGS.includes(merged.groupBy) && !propName(merged.groupBy)) merged.groupBy = 'none';
  return merged;
}

/**
 * The query of a collection page.
 * @param {string} scope @param {any} config @param {string | null} [cursor]
 */
export function collectionQuery(scope, config, cursor) {
  const query = new URLSearchParams({
    scope, sort: config.sort, dir: config.dir, limit: '100',
    type: (config.types ?? []).join(','), tags: JSON.stringify(config.tags ?? []), q: config.q ?? '',
  });
  if (cursor) query.set('after', cursor);
  return query.toString();
}

/**
 * The fields whose JSON text differs from the record's value of the same key.
 * @param {Record<string, any>} record @param {Record<string, any>} fields
 */
export function recordChanges(record, fields) {
  /** @type {Record<string, any>} */
  const changed = {};
  for (const [key, value] of Object.entries(fields)) {
    if (JSON.stringify(value) !== JSON.stringify(record?.[key])) changed[key] = value;
  }
  return changed;
}

/** Tags typed as text: split at commas, trimmed, empties dropped. @param {string} text @param {boolean} [lower] */
export function splitTags(text, lower = false) {
  return text.split(',').map((tag) => (lower ? tag.trim().toLowerCase() : tag.trim())).filter(Boolean);
}

/** The text a property value is edited as. @param {any} value */
export function propText(value) {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value)) return value.map((item) => (typeof item === 'string' ? item : JSON.stringify(item))).join(', ');
  if (typeof value === 'string') return value;
  return JSON.stringify(value);
}

/**
 * The value a property field gives, keeping the JSON type of the value it was drawn from.
 * @param {string} text the field's text now
 * @param {any} original the value it was drawn from (undefined for a new property)
 */
export function propValue(text, original) {
  if (original !== undefined && text === propText(original)) return original;
  const trimmed = text.trim();
  if (typeof original === 'number') {
    const number = Number(trimmed);
    if (trimmed !== '' && Number.isFinite(number)) return number;
  }
  if (typeof original === 'boolean') {
    const lower = trimmed.toLowerCase();
    if (['true', 'yes'].includes(lower)) return true;
    if (['false', 'no'].includes(lower)) return false;
  }
  if (Array.isArray(original)) return splitTags(text);
  return trimmed;
}

/** Whether a property value counts as empty (and is left out). @param {any} value */
export function isEmptyValue(value) {
  return value === null || value === undefined || value === '' || (Array.isArray(value) && value.length === 0);
}

/** A property's value shown as text: lists joined by ", ". @param {any} value */
export function showValue(value) {
  if (isEmptyValue(value)) return '';
  if (Array.isArray(value)) return value.map(String).join(', ');
  if (typeof value === 'boolean') return value ? 'Yes' : 'No';
  return String(value);
}

/**
 * A declared property's value as the person reads it: a date as every date
 * is written (the stored 2026-12-18 as Dec 18, 2026), any other as showValue.
 * @param {any} value @param {string | undefined} type the property's declared type
 */
export function showTyped(value, type) {
  return type === 'date' && typeof value === 'string' ? formatDate(value) || value : showValue(value);
}

/** The prefix the server's view vocabulary gives a property, in `groupBy` and `visible`. */
const PROP = 'prop:';

/** The `groupBy` or `visible` entry of a property. @param {string} name */
export function propField(name) {
  return `${PROP}${name}`;
}

/** The property a `groupBy` or `visible` entry names, or null for a built-in field. @param {string} field */
export function propName(field) {
  return typeof field === 'string' && field.startsWith(PROP) && field.length > PROP.length ? field.slice(PROP.length) : null;
}

/**
 * The "Group by" choices as [groupBy, label]: the built-in groupings, then
 * up to 20 property names. @param {string[]} names
 */
export function groupChoices(names) {
  return [['none', 'Nothing'], ['type', 'Kind'], ['tag', 'Tag'], ['parent', 'Place'], ...names.slice(0, 20).map((n) => [propField(n), n])];
}

/** The "Show" choices as [visible entry, label]: the fields, then every property name. @param {string[]} names */
export function shownChoices(names) {
  return [...FIELDS, ...names.map((n) => [propField(n), n])];
}

/**
 * Groups records in the order of each group's first record. A record with
 * two tags is in both tag groups.
 * @param {any[]} records @param {string} groupBy none, type, tag, parent or prop:<name>
 * @returns {{name: string, records: any[]}[]}
 */
export function groupRecords(records, groupBy) {
  if (groupBy === 'none') return [{ name: '', records }];
  /** @type {Map<string, any[]>} */
  const groups = new Map();
  const add = (/** @type {string} */ name, /** @type {any} */ record) => {
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name)?.push(record);
  };
  for (const record of records) {
    for (const name of groupNames(record, groupBy)) add(name, record);
  }
  return [...groups].map(([name, list]) => ({ name, records: list }));
}

/** @param {any} record @param {string} groupBy @returns {string[]} */
function groupNames(record, groupBy) {
  if (groupBy === 'type') return [kindLabel(record.type)];
  if (groupBy === 'tag') return record.tags?.length ? record.tags : ['No tag'];
  if (groupBy === 'parent') return [record.parentId ? 'Inside a folder or page' : 'Top level'];
  const value = record.props?.[propName(groupBy) ?? ''];
  return [isEmptyValue(value) ? 'No value' : showValue(value)];
}

/** @param {string} text @param {number} length */
export function cut(text, length) {
  return text.length > length ? `${text.slice(0, length - 1)}…` : text;
}

/** "1 match" / "2 matches". @param {number} count @param {string} one @param {string} many */
export function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

/**
 * The words a link's preview shows under the title. A record's plain text
 * begins with its title as a "# " heading line: the preview names the record
 * above already, so the text starts after that line.
 * @param {any} record
 */
export function previewText(record) {
  const text = String(record.excerpt ?? record.text ?? record.body ?? '');
  const heading = `# ${record.title ?? ''}`;
  const words = record.title && (text === heading || text.startsWith(`${heading}\n`)) ? text.slice(heading.length).trimStart() : text;
  return words.slice(0, 180);
}
