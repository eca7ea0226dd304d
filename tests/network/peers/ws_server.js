// A WebSocket test peer on ws@8, listening on 127.0.0.1 (port printed as "PORT <n>").
//
//   node ws_server.js [--tls <cert.pem> <key.pem>]
//
// What a connection gets depends on its path:
//   /echo            every message back as it came (text as text, binary as binary)
//   /fragments       a text message in three fragments, then a binary one in two, then "end"
//   /ping            a ping "p1"; when its pong arrives, the text "pong:<payload>"
//   /close/<code>    the server closes at once with that code and the reason "bye"
//   /terminate       the server drops the TCP connection without a close frame
//   /protocol        the text "offered:<header>|chosen:<protocol>"
//   /hold            nothing; the connection stays open
// Protocols: the first one offered is chosen. Plain HTTP GET /stats answers a JSON record of what
// the server saw: the close codes clients sent, per path, and the protocols offered.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
let server;
const stats = { connections: 0, closes: [], offers: [], messages: 0, open: 0 };

function onRequest(req, res) {
  if (req.url === '/stats') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(stats));
    return;
  }
  res.writeHead(404);
  res.end();
}

const tls = args.indexOf('--tls');
if (tls >= 0) {
  server = https.createServer({ cert: fs.readFileSync(args[tls + 1]), key: fs.readFileSync(args[tls + 2]) }, onRequest);
} else {
  server = http.createServer(onRequest);
}

const wss = new WebSocketServer({
  server,
  maxPayload: 64 * 1024 * 1024,
  handleProtocols: (protocols, req) => {
    const first = protocols.values().next();
    return first.done ? false : first.value;
  },
});

wss.on('connection', (ws, req) => {
  const path = req.url;
  stats.connections++;
  stats.open++;
  stats.offers.push(req.headers['sec-websocket-protocol'] || '');
  ws.on('close', (code, reason) => {
    stats.open--;
    stats.closes.push({ path, code, reason: reason.toString() });
  });
  ws.on('error', () => {});
  ws.on('message', (data, isBinary) => {
    stats.messages++;
    if (path === '/echo') ws.send(data, { binary: isBinary });
  });
  if (path === '/fragments') {
    ws.send('hel', { fin: false });
    ws.send('lo wor', { fin: false });
    ws.send('ld', { fin: true });
    ws.send(Buffer.from([0, 1, 2]), { binary: true, fin: false });
    ws.send(Buffer.from([3, 255]), { binary: true, fin: true });
    ws.send('end');
  } else if (path === '/ping') {
    ws.on('pong', (payload) => ws.send('pong:' + payload.toString()));
    ws.ping('p1');
  } else if (path.startsWith('/close/')) {
    ws.close(parseInt(path.substring(7), 10), 'bye');
  } else if (path === '/terminate') {
    ws.terminate();
  } else if (path === '/protocol') {
    ws.send('offered:' + (req.headers['sec-websocket-protocol'] || '') + '|chosen:' + ws.protocol);
  }
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n');
});
process.on('SIGTERM', () => process.exit(0));
