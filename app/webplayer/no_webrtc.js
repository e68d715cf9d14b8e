// Runs in the page's own script world before any of the page's scripts, in
// every frame it reaches: the player needs no peer-to-peer connections, and
// a page that opens one reaches addresses the request filter never sees
// (STUN datagrams, TURN over TCP). The names go from the window, and cannot
// be put back by the page. A blank frame the page makes itself gets no
// script of its own before the page can reach it, so every call that can
// put a frame into the document takes the names from the frames' windows as
// soon as it returns. That cannot cover every road into a blank frame (a
// frame in the page's own markup, another frame's DOM calls): what holds
// there is the engine's network, set up by the player, through which a peer
// connection reaches nothing the request filter refuses.
(function () {
    'use strict';
    var names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'mozRTCPeerConnection', 'RTCDataChannel',
                 'RTCIceCandidate', 'RTCIceTransport', 'RTCDtlsTransport', 'RTCSctpTransport', 'RTCRtpSender',
                 'RTCRtpReceiver', 'RTCRtpTransceiver', 'RTCSessionDescription', 'RTCCertificate',
                 'RTCEncodedAudioFrame', 'RTCEncodedVideoFrame', 'RTCError', 'RTCErrorEvent',
                 'RTCPeerConnectionIceEvent', 'RTCPeerConnectionIceErrorEvent', 'RTCTrackEvent',
                 'RTCDataChannelEvent', 'RTCDTMFSender', 'RTCDTMFToneChangeEvent', 'RTCStatsReport'];
    var defineProperty = Object.defineProperty;
    var getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;

    function strip(w) {
        try {
            if (w.__orvantaNoRtc)
                return;
            for (var i = 0; i < names.length; ++i) {
                try {
                    defineProperty(w, names[i], {value: undefined, writable: false, configurable: false});
                } catch (e) {
                }
            }
            defineProperty(w, '__orvantaNoRtc', {value: true});
        } catch (e) {
            // another origin's frame: it gets this script itself
        }
    }

    function stripFrames(w) {
        var n = 0;
        try {
            n = w.length;
        } catch (e) {
            return;
        }
        for (var i = 0; i < n; ++i) {
            var child = null;
            try {
                child = w[i];
            } catch (e) {
            }
            if (child) {
                strip(child);
                stripFrames(child);
            }
        }
    }

    function after(proto, name) {
        var original = proto && proto[name];
        if (typeof original !== 'function')
            return;
        proto[name] = function () {
            try {
                return original.apply(this, arguments);
            } finally {
                stripFrames(window);
            }
        };
    }

    function afterSetter(proto, name) {
        var d = proto && getOwnPropertyDescriptor(proto, name);
        if (!d || !d.set)
            return;
        var set = d.set;
        defineProperty(proto, name, {
            get: d.get,
            set: function (v) {
                try {
                    set.call(this, v);
                } finally {
                    stripFrames(window);
                }
            },
            configurable: false,
            enumerable: d.enumerable
        });
    }

    function afterGetter(proto, name) {
        var d = proto && getOwnPropertyDescriptor(proto, name);
        if (!d || !d.get)
            return;
        var get = d.get;
        defineProperty(proto, name, {
            get: function () {
                stripFrames(window);
                var v = get.call(this);
                if (v && name === 'contentWindow')
                    strip(v);
                return v;
            },
            set: d.set,
            configurable: false,
            enumerable: d.enumerable
        });
    }

    strip(window);
    ['appendChild', 'insertBefore', 'replaceChild'].forEach(function (n) { after(Node.prototype, n); });
    ['append', 'prepend', 'before', 'after', 'replaceWith', 'replaceChildren', 'insertAdjacentElement',
     'insertAdjacentHTML'].forEach(function (n) { after(Element.prototype, n); });
    after(Range.prototype, 'insertNode');
    after(Range.prototype, 'surroundContents');
    after(Document.prototype, 'write');
    after(Document.prototype, 'writeln');
    afterSetter(Element.prototype, 'innerHTML');
    afterSetter(Element.prototype, 'outerHTML');
    ['contentWindow', 'contentDocument'].forEach(function (n) {
        afterGetter(HTMLIFrameElement.prototype, n);
        afterGetter(HTMLFrameElement.prototype, n);
        afterGetter(HTMLObjectElement.prototype, n);
    });
})();
