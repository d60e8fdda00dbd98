// Reads [input, base] pairs and prints, for each, the parts of Node's URL
// object, or null when Node refuses the address.
const cases = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const parts = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];
console.log(JSON.stringify(cases.map(([input, base]) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(parts.map((p) => [p, url[p]]));
  } catch (e) {
    return null;
  }
})));
