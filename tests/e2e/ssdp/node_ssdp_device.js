#!/usr/bin/env node
// One root device on node-ssdp, for the sandbox LAN tests.
//
//     node node_ssdp_device.js ADDRESS UUID SERVER
//
// Announces upnp:rootdevice and the HomeNasDevice type on 239.143.255.250 from ADDRESS alone
// (LOCATION http://ADDRESS:5000/description.xml, SERVER as given), prints "node-ssdp: ready"
// once its alive round is out, and on SIGTERM sends node-ssdp's own byebye round (NT, NTS and
// USN, no SERVER) and ends. Run it only inside a network namespace made for it.
'use strict';

const os = require('os');
const path = require('path');

const [address, uuid, server] = process.argv.slice(2);
if (!address || !uuid || !server) {
    process.stderr.write('usage: node node_ssdp_device.js ADDRESS UUID SERVER\n');
    process.exit(2);
}

// node-ssdp opens a socket for every IPv4 address of the machine; this device has one.
const allInterfaces = os.networkInterfaces;
os.networkInterfaces = () => {
    const only = {};
    for (const [name, addresses] of Object.entries(allInterfaces())) {
        const mine = addresses.filter((a) => a.address === address);
        if (mine.length)
            only[name] = mine;
    }
    return only;
};

const { Server } = require(path.join(__dirname, 'npm', 'node_modules', 'node-ssdp'));

const device = new Server({
    ssdpIp: '239.143.255.250',
    explicitSocketBind: true,
    location: 'http://' + address + ':5000/description.xml',
    udn: 'uuid:' + uuid,
    ssdpSig: server,
    adInterval: 600000, // one alive round at start only: the test decides when it leaves
});
device.addUSN('upnp:rootdevice');
device.addUSN('urn:schemas-upnp-org:device:HomeNasDevice:1');

device.start((err) => {
    if (err) {
        process.stderr.write('node-ssdp: ' + err.message + '\n');
        process.exit(1);
    }
    device.advertise(true);
    process.stdout.write('node-ssdp: ready\n');
});

// node-ssdp's stop() sends its byebye round and closes the sockets at once, before the sends
// are out, so that nothing leaves. The round is sent here first, and stop() follows once every
// datagram of it has been handed to the system.
let pending = 0;
const send = device._send.bind(device);
device._send = (message, host, port, cb) => {
    const done = typeof host === 'function' ? host : cb;
    pending += 1;
    const finish = (...args) => {
        pending -= 1;
        if (done)
            done(...args);
        if (pending === 0 && leaving)
            leave();
    };
    return typeof host === 'function' ? send(message, finish) : send(message, host, port, finish);
};
let leaving = false;
function leave() {
    device.advertise = () => {}; // the round is out: stop() sends no second one
    device.stop();
    process.exit(0);
}

process.on('SIGTERM', () => {
    leaving = true;
    device.advertise(false);
    if (pending === 0)
        leave();
});
