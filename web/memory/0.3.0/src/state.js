// @ts-check
// The one state object of a mount, with `subscribe` for whoever draws it.
import { DEFAULT_CONFIG } from './model/records.js';

/** @param {boolean} live */
export function createState(live) {
  const state = {
    scope: 'home',
    /** @type {{id: string, title: string, path: any[]} | null} */
    scopeInfo: null,
    view: { id: null, name: '', layout: live ? 'list' : 'table', config: { ...DEFAULT_CONFIG }, revision: null },
    /** @type {{views: any[], chosen: string | null}} */
    views: { views: [], chosen: null },
    /** @type {{scope: string, properties: any[], revision: string | null}} */
    schema: { scope: 'home', properties: [], revision: null },
    /** @type {any[]} */
    records: [],
    /** @type {string | null} */
    cursor: null,
    /** @type {'collection' | 'record' | 'trash'} */
    mode: 'collection',
    /** @type {any[] | null} */
    results: null,
    /** the search field's text: it names the results shown, or nothing */
    searchText: '',
    graphRoot: '',
    /** @type {string | null} the panel open under the bar: new, settings, views or properties */
    panel: null,
    /** @type {any[]} */
    trash: [],
    busy: false,
    loading: false,
  };
  /** @type {Set<() => void>} */
  const listeners = new Set();
  return {
    state,
    /** @param {() => void} listener */
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    changed() {
      for (const listener of listeners) listener();
    },
  };
}

/**
 * Leaves the search results: the field empties with them, so it never shows
 * a query that no longer filters what is drawn.
 * @param {{results: any[] | null, searchText: string}} state
 */
export function endSearch(state) {
  state.results = null;
  state.searchText = '';
}
