// @ts-check
// Dates and times as the person reads them, in their own locale, the same in
// every application: a day as "Dec 18, 2026", a moment as "Dec 18, 2026,
// 2:16 PM", a time of day as "2:16 PM" (each in the locale's own order and
// words). And the other way: a day typed in the locale's order, with a
// month's name, or as 2026-12-18, read back as the day it means.

/** @typedef {Date | string | number | null | undefined} When */

// A day alone (a date property, a due day) names no moment: it is read as
// that day here, not as midnight in Greenwich, which is the day before in
// the Americas.
const DAY_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** @param {When} value @returns {Date | null} */
function toDate(value) {
  if (value === null || value === undefined || value === '') return null;
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === 'string') {
    const day = DAY_ONLY.exec(value);
    if (day) return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
  }
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** @type {Map<string, Intl.DateTimeFormat>} */
const formats = new Map();

/** @param {string} key @param {Intl.DateTimeFormatOptions} options @param {string | undefined} locale */
function format(key, options, locale) {
  const name = `${key}|${locale ?? ''}`;
  let made = formats.get(name);
  if (!made) {
    made = new Intl.DateTimeFormat(locale, options);
    formats.set(name, made);
  }
  return made;
}

/** A day: "Dec 18, 2026"; empty for no date. @param {When} value @param {string} [locale] */
export function formatDate(value, locale) {
  const date = toDate(value);
  return date ? format('date', { dateStyle: 'medium' }, locale).format(date) : '';
}

/** A moment: "Dec 18, 2026, 2:16 PM"; empty for no date. @param {When} value @param {string} [locale] */
export function formatDateTime(value, locale) {
  const date = toDate(value);
  return date ? format('moment', { dateStyle: 'medium', timeStyle: 'short' }, locale).format(date) : '';
}

/**
 * A time of day: "2:16 PM", or "2:16:31 PM" with seconds, for the lines of a
 * log where several things happen within a minute; empty for no date.
 * @param {When} value @param {{ seconds?: boolean, locale?: string }} [options]
 */
export function formatTime(value, { seconds = false, locale } = {}) {
  const date = toDate(value);
  return date ? format(seconds ? 'seconds' : 'time', { timeStyle: seconds ? 'medium' : 'short' }, locale).format(date) : '';
}

/** A day as stored: "2026-12-18". @param {Date} date */
export function isoDay(date) {
  const pad = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The day `days` after a stored day (before it when negative). @param {string} day @param {number} days */
export function shiftDay(day, days) {
  const date = toDate(day) ?? new Date();
  return isoDay(new Date(date.getFullYear(), date.getMonth(), date.getDate() + days));
}

/**
 * The order in which the locale writes a day in figures, such as
 * ['month', 'day', 'year'] for 12/18/2026.
 * @param {string} [locale]
 * @returns {string[]}
 */
export function dayOrder(locale) {
  const parts = format('figures', { year: 'numeric', month: '2-digit', day: '2-digit' }, locale).formatToParts(new Date(2026, 11, 18));
  const order = parts.map((part) => part.type).filter((type) => ['year', 'month', 'day'].includes(type));
  return order.length === 3 ? order : ['month', 'day', 'year'];
}

/** A day written in figures the locale's way: "12/18/2026". @param {string} [locale] */
export function dayExample(locale) {
  return format('figures', { year: 'numeric', month: '2-digit', day: '2-digit' }, locale).format(new Date(2026, 11, 18));
}

/** @param {string} word */
const bare = (word) => word.toLowerCase().normalize('NFD').replace(/[\u0300-\u036f.]/g, '');

/** The month each written name stands for, in the locale and in English. @param {string | undefined} locale */
function monthNames(locale) {
  /** @type {Map<string, number>} */
  const names = new Map();
  for (const where of [locale, 'en']) {
    for (const width of /** @type {const} */ (['long', 'short'])) {
      const named = format(`month-${width}`, { month: width }, where);
      for (let month = 0; month < 12; month += 1) {
        const name = bare(named.format(new Date(2026, month, 1)));
        if (name && !names.has(name)) names.set(name, month + 1);
      }
    }
  }
  return names;
}

/** @param {number} year @param {number} month @param {number} day @returns {string | null} */
function validDay(year, month, day) {
  const date = new Date(year, month - 1, day);
  if (year < 1 || date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return isoDay(date);
}

/** A year typed with two figures is this century's. @param {string} figures */
const fullYear = (figures) => (figures.length <= 2 ? 2000 + Number(figures) : Number(figures));

/**
 * The day a typed text means, as "2026-12-18": the locale's figures
 * (12/18/2026 here, 18/12/2026 in much of the world), 2026-12-18, or a
 * month's name with the day and year ("Dec 18, 2026", "18 December 2026";
 * without a year, this year). Empty text is "" (no date); text that is no
 * day is null.
 * @param {string} text @param {string} [locale]
 * @returns {string | null}
 */
export function parseDate(text, locale) {
  const typed = text.trim();
  if (!typed) return '';
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(typed);
  if (iso) return validDay(Number(iso[1]), Number(iso[2]), Number(iso[3]));
  // "18th" is read as 18.
  const words = typed.split(/[\s,./\-]+/).filter(Boolean).map((word) => word.replace(/^(\d+)(st|nd|rd|th)$/i, '$1'));
  const numbers = words.filter((word) => /^\d+$/.test(word));
  const named = words.filter((word) => !/^\d+$/.test(word));
  if (!named.length) {
    if (numbers.length !== 3) return null;
    // A year written first is read year, month, day, whatever the locale.
    if (numbers[0].length === 4) return validDay(Number(numbers[0]), Number(numbers[1]), Number(numbers[2]));
    /** @type {Record<string, string>} */
    const by = {};
    dayOrder(locale).forEach((part, index) => {
      by[part] = numbers[index];
    });
    return validDay(fullYear(by.year), Number(by.month), Number(by.day));
  }
  const months = monthNames(locale);
  const month = named.map((word) => months.get(bare(word))).filter((found) => found !== undefined);
  if (month.length !== 1 || named.length !== 1 || numbers.length < 1 || numbers.length > 2) return null;
  // The year is the figure of four digits (or above 31); the other is the day.
  const yearAt = numbers.length === 2 ? numbers.findIndex((n) => n.length >= 3 || Number(n) > 31) : -1;
  const dayFigure = numbers.length === 2 ? numbers[yearAt === 0 ? 1 : 0] : numbers[0];
  const year = numbers.length === 2 ? fullYear(numbers[yearAt === -1 ? 1 : yearAt]) : new Date().getFullYear();
  return validDay(year, month[0], Number(dayFigure));
}
