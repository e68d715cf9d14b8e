// Runs in the page's own script world before any of the page's scripts, in
// every frame: the player needs no peer-to-peer connections, and a page
// that could open one would reach addresses on the kiosk's network that the
// request filter never sees (STUN datagrams, TURN over TCP). The names go
// from the window, and cannot be put back by the page.
(function () {
    'use strict';
    var names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'mozRTCPeerConnection', 'RTCDataChannel',
                 'RTCIceCandidate', 'RTCIceTransport', 'RTCDtlsTransport', 'RTCSctpTransport', 'RTCRtpSender',
                 'RTCRtpReceiver', 'RTCRtpTransceiver', 'RTCSessionDescription', 'RTCCertificate',
                 'RTCEncodedAudioFrame', 'RTCEncodedVideoFrame', 'RTCError', 'RTCErrorEvent',
                 'RTCPeerConnectionIceEvent', 'RTCPeerConnectionIceErrorEvent', 'RTCTrackEvent',
                 'RTCDataChannelEvent', 'RTCDTMFSender', 'RTCDTMFToneChangeEvent', 'RTCStatsReport'];
    for (var i = 0; i < names.length; ++i) {
        try {
            Object.defineProperty(window, names[i], {value: undefined, writable: false, configurable: false});
        } catch (e) {
        }
    }
})();
