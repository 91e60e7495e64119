// The OpenID provider peer's arguments (see provider.mjs for what each
// means), read before anything starts. provider.mjs reads them with
// readArgs; start.sh runs this file on its own first, so that it makes no
// throw-away keys for a start that its arguments already refuse:
//   node provider_args.mjs ARG...   no output and 0 for sound arguments,
//                                   the usage and 0 for --help,
//                                   one line saying why and the usage and 2 otherwise
// --cert and --key are not required here: start.sh adds its own.

import { pathToFileURL } from 'node:url';

export const usage = 'usage: provider.mjs --cert=FILE --key=FILE [--port=N] [--realm=NAME] [--client-id=ID] '
  + '[--access-alg=RS256|ES256] [--access-ttl=SECONDS] [--password-file=FILE]';
const known = ['port', 'realm', 'client-id', 'cert', 'key', 'access-alg', 'access-ttl', 'password-file'];

// { help: true } for --help or -h; { error } for the first argument that is
// unknown or whose value is unusable; else { opts } by name.
export function parseArgs(argv) {
  if (argv.some((a) => a === '--help' || a === '-h')) return { help: true };
  const opts = {};
  for (const a of argv) {
    const m = /^--([a-z-]+)=(.*)$/s.exec(a);
    if (!m || !known.includes(m[1])) return { error: `unknown argument ${a}` };
    opts[m[1]] = m[2];
  }
  if (opts.port !== undefined && !/^\d{1,5}$/.test(opts.port)) return { error: `not a port: ${opts.port}` };
  if (opts['access-alg'] !== undefined && !['RS256', 'ES256'].includes(opts['access-alg'])) {
    return { error: `unknown access-token algorithm ${opts['access-alg']}` };
  }
  if (opts['access-ttl'] !== undefined && !/^\d+$/.test(opts['access-ttl'])) {
    return { error: `not a lifetime: ${opts['access-ttl']}` };
  }
  return { opts };
}

// The options of a start that goes ahead; --help or a refusal ends the
// process here.
export function readArgs(argv) {
  const parsed = parseArgs(argv);
  if (parsed.help) {
    console.log(usage);
    process.exit(0);
  }
  if (parsed.error) {
    console.error(`provider: ${parsed.error}\n${usage}`);
    process.exit(2);
  }
  return parsed.opts;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) readArgs(process.argv.slice(2));
