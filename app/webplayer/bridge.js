// Runs in the player page's own script world (not the page's): it finds the
// page's <video> element, starts it muted, and reports to the kiosk through
// the web channel when it first plays ("ready") and when it reaches its end
// ("ended"). The kiosk sends back "play", "pause" and "seek" (to the start).
// The video site's embeddable player and the simulator's stand-in page both
// play through a <video> element, so this is the whole interface between
// the kiosk and the page.
(function () {
    'use strict';
    var bridge = null;
    var queued = [];
    var video = null;
    var readySent = false;

    function send(name) {
        if (bridge)
            bridge[name]();
        else
            queued.push(name);
    }

    function startMuted(v) {
        v.muted = true;
        v.defaultMuted = true;
        var started = v.play();
        if (started && started.catch)
            started.catch(function () {});
    }

    function attach(v) {
        if (video === v)
            return;
        video = v;
        v.setAttribute('playsinline', '');
        v.addEventListener('playing', function () {
            if (!readySent) {
                readySent = true;
                send('ready');
            }
        });
        v.addEventListener('ended', function () { send('ended'); });
        v.addEventListener('volumechange', function () { if (!v.muted) v.muted = true; });
        if (!v.paused && v.readyState > 2 && !readySent) {
            readySent = true;
            send('ready');
        }
        startMuted(v);
    }

    function look() {
        var v = document.querySelector('video');
        if (v)
            attach(v);
    }

    function run(command) {
        if (!video)
            return;
        if (command === 'play') {
            startMuted(video);
        } else if (command === 'pause') {
            video.pause();
        } else if (command === 'seek') {
            video.currentTime = 0;
            startMuted(video);
        }
    }

    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.orvantaPlayer;
        bridge.command.connect(run);
        var waiting = queued;
        queued = [];
        waiting.forEach(send);
    });

    new MutationObserver(look).observe(document.documentElement, { childList: true, subtree: true });
    look();
})();
