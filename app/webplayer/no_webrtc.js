// Runs in the page's own script world before any of the page's scripts, in
// every frame it reaches: the player needs no peer-to-peer connections, and
// a page that opens one reaches addresses the request filter never sees
// (STUN datagrams, TURN over TCP). The names go from the window, and cannot
// be put back by the page. A blank frame the page makes itself gets no
// script of its own before the page can reach it, so the calls that put a
// frame into a document take the names from the frames' windows as soon as
// they return, and the parser's frames lose them before its next script
// runs. The DOM has more ways to put a node in place than this can wrap:
// what holds for those is the engine's network, set up by the player,
// through which a peer connection reaches nothing the request filter
// refuses.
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

    // Takes the names from w and wraps w's own DOM calls, so that a frame's
    // calls, used on this document or its own, cannot put in a frame that
    // keeps them.
    function guard(w) {
        try {
            if (w.__orvantaNoRtc)
                return;
            defineProperty(w, '__orvantaNoRtc', {value: true});
        } catch (e) {
            return; // another origin's frame: it gets this script itself
        }
        for (var i = 0; i < names.length; ++i) {
            try {
                defineProperty(w, names[i], {value: undefined, writable: false, configurable: false});
            } catch (e) {
            }
        }
        try {
            wrapCalls(w);
        } catch (e) {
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
                guard(child);
                stripFrames(child);
            }
        }
    }

    // The outermost frame of this origin: a frame's wrapped calls may put a
    // frame into any document of the origin, not only their own.
    function outermost() {
        var w = window;
        try {
            while (w.parent !== w && w.parent.document)
                w = w.parent;
        } catch (e) {
        }
        return w;
    }

    function after(proto, name) {
        var original = proto && proto[name];
        if (typeof original !== 'function')
            return;
        proto[name] = function () {
            try {
                return original.apply(this, arguments);
            } finally {
                stripFrames(outermost());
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
                    stripFrames(outermost());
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
                stripFrames(outermost());
                var v = get.call(this);
                if (v && name === 'contentWindow')
                    guard(v);
                return v;
            },
            set: d.set,
            configurable: false,
            enumerable: d.enumerable
        });
    }

    function wrapCalls(w) {
        ['appendChild', 'insertBefore', 'replaceChild'].forEach(function (n) { after(w.Node.prototype, n); });
        ['append', 'prepend', 'before', 'after', 'replaceWith', 'replaceChildren', 'insertAdjacentElement',
         'insertAdjacentHTML'].forEach(function (n) { after(w.Element.prototype, n); });
        after(w.Range.prototype, 'insertNode');
        after(w.Range.prototype, 'surroundContents');
        after(w.Document.prototype, 'write');
        after(w.Document.prototype, 'writeln');
        after(w.Document.prototype, 'execCommand');
        afterSetter(w.Element.prototype, 'innerHTML');
        afterSetter(w.Element.prototype, 'outerHTML');
        ['contentWindow', 'contentDocument'].forEach(function (n) {
            afterGetter(w.HTMLIFrameElement.prototype, n);
            afterGetter(w.HTMLFrameElement.prototype, n);
            afterGetter(w.HTMLObjectElement.prototype, n);
        });
        // Frames the parser puts in from the document's own markup: the
        // observer runs before the parser's next script does.
        new MutationObserver(function () { stripFrames(outermost()); })
            .observe(w.document, {childList: true, subtree: true});
    }

    guard(window);
})();
