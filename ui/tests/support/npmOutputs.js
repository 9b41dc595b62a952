// What npm 11 prints when the package registry refuses the connection (npm's own standard error,
// as the installer's tail passes it on), for the pages that show a failed install.

export const NPM_ECONNREFUSED = `npm error code ECONNREFUSED
npm error syscall connect
npm error errno ECONNREFUSED
npm error FetchError: request to https://registry.npmjs.org/@anthropic-ai%2fclaude-code failed, reason: connect ECONNREFUSED 104.16.0.35:443
npm error     at ClientRequest.<anonymous> (/usr/lib/node_modules/npm/node_modules/minipass-fetch/lib/index.js:130:14)
npm error     at ClientRequest.emit (node:events:524:28)
npm error     at emitErrorEvent (node:_http_client:101:11)
npm error     at _destroy (node:_http_client:884:9)
npm error     at onSocketNT (node:_http_client:904:5)
npm error     at process.processTicksAndRejections (node:internal/process/task_queues:83:21) {
npm error   code: 'ECONNREFUSED',
npm error   errno: 'ECONNREFUSED',
npm error   syscall: 'connect',
npm error   address: '104.16.0.35',
npm error   port: 443,
npm error   type: 'system'
npm error }
npm error
npm error If you are behind a proxy, please make sure that the 'proxy' config is set properly.  See: 'npm help config'
npm error A complete log of this run can be found in: /home/ada/.npm/_logs/2026-01-12T09_14_03_112Z-debug-0.log`;
