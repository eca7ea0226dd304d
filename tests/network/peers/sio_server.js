// A socket.io test peer for any of the installed server versions (0.9, 1.x, 2.x, 4.x), listening on
// 127.0.0.1 (port printed as "PORT <n>").
//
//   node sio_server.js [--ping-interval <ms>] [--ping-timeout <ms>] [--no-eio3] [--tls <cert> <key>]
//
// 0.9 takes the two times as its heartbeat interval and timeout (whole seconds, rounded up).
// Namespaces "/" and "/chat", each answering:
//   "echo" (any args)      emits "echo" with the same args
//   message (send)         sends the data back as a message
//   "fire"                 emits "one" ("a"), "two" ("a", {"b":1}), "none" (no args), "ask" ("q")
//                          with an acknowledgement callback, then "done"
//   "bye"                  the server disconnects this client from the namespace
// Plain HTTP GET /stats answers a JSON record: pings received per connection (1.x and later),
// heartbeats received (0.9), connections and disconnections per namespace.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');

const args = process.argv.slice(2);
function option(name, fallback) {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
}
const pingInterval = parseInt(option('--ping-interval', '25000'), 10);
const pingTimeout = parseInt(option('--ping-timeout', '60000'), 10);
const version = require('socket.io/package.json').version;
const major = parseInt(version, 10);
const stats = { version, pings: [], heartbeats: 0, connects: {}, disconnects: {} };

function onRequest(req, res) {
  if (req.url === '/stats') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(stats));
    return;
  }
  if (!req.url.startsWith('/socket.io')) {
    res.writeHead(404);
    res.end();
  }
}

const tls = args.indexOf('--tls');
const server = tls >= 0
  ? https.createServer({ cert: fs.readFileSync(args[tls + 1]), key: fs.readFileSync(args[tls + 2]) }, onRequest)
  : http.createServer(onRequest);

function serve(nsp, name) {
  nsp.on('connection', (socket) => {
    stats.connects[name] = (stats.connects[name] || 0) + 1;
    socket.on('echo', function () {
      socket.emit.apply(socket, ['echo'].concat(Array.prototype.slice.call(arguments)));
    });
    socket.on('message', (data) => socket.send(data));
    socket.on('fire', () => {
      socket.emit('one', 'a');
      socket.emit('two', 'a', { b: 1 });
      socket.emit('none');
      socket.emit('ask', 'q', () => {});
      socket.emit('done');
    });
    socket.on('bye', () => socket.disconnect());
    socket.on('disconnect', () => {
      stats.disconnects[name] = (stats.disconnects[name] || 0) + 1;
    });
  });
}

let io;
if (major === 0) {
  io = require('socket.io').listen(server, { 'log level': 0 });
  io.set('transports', ['websocket']);
  io.set('heartbeat interval', Math.ceil(pingInterval / 1000));
  io.set('heartbeat timeout', Math.ceil(pingTimeout / 1000));
  // Heartbeats the clients send: counted as the transports take them.
  const Transport = require('socket.io/lib/transport');
  const onMessage = Transport.prototype.onMessage;
  Transport.prototype.onMessage = function (packet) {
    if (packet && packet.type === 'heartbeat') stats.heartbeats++;
    return onMessage.apply(this, arguments);
  };
  serve(io.sockets, '/');
  serve(io.of('/chat'), '/chat');
} else {
  const options = { pingInterval, pingTimeout };
  if (major >= 3) options.allowEIO3 = args.indexOf('--no-eio3') < 0;
  io = require('socket.io')(server, options);
  serve(io.of('/'), '/');
  serve(io.of('/chat'), '/chat');
  const engine = io.engine || io.eio;
  engine.on('connection', (conn) => {
    const record = { id: conn.id, pings: 0 };
    stats.pings.push(record);
    conn.on('packet', (packet) => {
      if (packet.type === 'ping') record.pings++;
    });
  });
}

server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n');
});
process.on('SIGTERM', () => process.exit(0));
