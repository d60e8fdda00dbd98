// Dates read and written in the person's locale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dayOrder, formatDate, formatDateTime, formatTime, parseDate, shiftDay } from './dates.js';

test('a typed day is read in the order and words of the locale', () => {
  const cases = [
    ['en-US', '12/18/2026', '2026-12-18'],
    ['en-US', '12-18-26', '2026-12-18'],
    ['en-GB', '18/12/2026', '2026-12-18'],
    ['de-DE', '18.12.2026', '2026-12-18'],
    ['en-US', '2026-12-18', '2026-12-18'],
    ['en-GB', '2026-12-18', '2026-12-18'],
    ['en-US', 'Dec 18, 2026', '2026-12-18'],
    ['en-US', 'December 18th 2026', '2026-12-18'],
    ['en-GB', '18 December 2026', '2026-12-18'],
    ['de-DE', '18. Dez. 2026', '2026-12-18'],
    ['fr-FR', '18 décembre 2026', '2026-12-18'],
    ['en-US', '2/29/2028', '2028-02-29'],
    ['en-US', '', ''],
    ['en-US', '   ', ''],
  ];
  for (const [locale, typed, day] of cases) assert.equal(parseDate(typed, locale), day, `${locale} ${typed}`);
});

test('text that is no day is refused rather than guessed', () => {
  for (const typed of ['18/12/2026', '2/30/2026', '12/18', 'soon', 'Dec 40, 2026', 'Dec Jan 2026', '2026-13-01']) {
    assert.equal(parseDate(typed, 'en-US'), null, typed);
  }
});

test('a month named without a year is this year', () => {
  assert.equal(parseDate('Mar 3', 'en-US'), `${new Date().getFullYear()}-03-03`);
});

test('the locale order of figures is found from the locale', () => {
  assert.deepEqual(dayOrder('en-US'), ['month', 'day', 'year']);
  assert.deepEqual(dayOrder('en-GB'), ['day', 'month', 'year']);
  assert.deepEqual(dayOrder('ja-JP'), ['year', 'month', 'day']);
});

test('a stored day is shown as that day in any time zone, and moments in one format', () => {
  const zone = process.env.TZ;
  process.env.TZ = 'America/Los_Angeles';
  try {
    assert.equal(formatDate('2026-12-18', 'en-US'), 'Dec 18, 2026');
    assert.equal(shiftDay('2026-12-31', 1), '2027-01-01');
    assert.equal(shiftDay('2026-03-01', -1), '2026-02-28');
    const moment = new Date(2026, 11, 18, 14, 16, 31);
    assert.equal(formatDateTime(moment, 'en-US'), 'Dec 18, 2026, 2:16 PM');
    assert.equal(formatTime(moment, { locale: 'en-US' }), '2:16 PM');
    assert.equal(formatTime(moment, { seconds: true, locale: 'en-US' }), '2:16:31 PM');
    assert.equal(formatDate(moment, 'en-GB'), '18 Dec 2026');
  } finally {
    process.env.TZ = zone;
  }
  for (const nothing of [null, undefined, '', 'not a date']) {
    assert.equal(formatDate(nothing), '');
    assert.equal(formatDateTime(nothing), '');
  }
});
