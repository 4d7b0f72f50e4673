// The portal client: offered when the server switches it on, started (3700), its installer
// downloaded (3701) and run (3702), or skipped for a while (3703).

var Portal = {
  configured: false,
  until: 0,
  skipped: false,
  Offered: function () {
    return Portal.configured && !Portal.skipped && Date.now() / 1000 >= Portal.until;
  }
};

Flow.PortalRun = function () { Flow.Run('portal.starting', Command.RUN_SYS_LV); };
Flow.PortalSkip = function () {
  App.Send(Command.SKIP_SYS_LV, String(Math.floor(Date.now() / 1000)));
  Portal.skipped = true;
  Flow.Ready();
};

var SysLVRun = {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'portal.starting', busy: true, buttons: ['btn-cancel'] });
  },
  OnReady: function () {
    UI.Rest({ headline: 'portal.ready', detail: 'portal.readyDetail', kind: 'good',
              buttons: ['btn-check'] });
  },
  // 2 not installed, 3 not up in time, 4 could not be started.
  OnStartStateError: function (code) {
    var number = Units.Number(code);
    if (number === 2) {
      UI.Rest({ headline: 'portal.missing', detail: 'portal.missingDetail',
                buttons: ['btn-portal-download', 'btn-portal-skip'] });
      return;
    }
    UI.Error(number === 3 ? 'portal.timeout' : 'portal.notStarted', 'portal.notStartedDetail',
             ['btn-portal-run', 'btn-portal-skip'], { code: number });
  }
};

var SysLVDownload = {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'portal.downloading', busy: true, progress: true,
                            buttons: ['btn-cancel'] });
  },
  OnComplete: function () {
    UI.Rest({ headline: 'portal.downloaded', detail: 'portal.downloadedDetail', kind: 'good',
              buttons: ['btn-portal-install', 'btn-portal-skip'] });
  },
  OnAbort: function () {
    UI.Rest({ headline: 'portal.aborted', buttons: ['btn-portal-download', 'btn-portal-skip'] });
  },
  OnServerError: function (code) {
    UI.Error('portal.serverError', 'portal.tryAgain', ['btn-portal-download', 'btn-portal-skip'],
             { code: Units.Number(code) });
  },
  OnLogicError: function (code) {
    UI.Error('portal.logicError', 'portal.tryAgain', ['btn-portal-download', 'btn-portal-skip'],
             { code: Units.Number(code) });
  }
};

var SysLVInstall = {
  OnStart: function () {
    UI.Show({ headline: 'portal.installing', detail: 'portal.installingDetail', busy: true });
  },
  OnReady: function () {
    UI.Rest({ headline: 'portal.installed', detail: 'portal.installedDetail', kind: 'good',
              buttons: ['btn-portal-run', 'btn-portal-skip'] });
  },
  // 2 the installer is missing, 4 it could not be started, 5 it still runs.
  OnStartStateError: function (code) {
    var number = Units.Number(code);
    if (number === 2) {
      UI.Error('portal.installerMissing', 'portal.installerMissingDetail',
               ['btn-portal-download', 'btn-portal-skip'], { code: number });
    } else if (number === 5) {
      UI.Error('portal.installerRunning', 'portal.installingDetail',
               ['btn-portal-install', 'btn-portal-skip'], { code: number });
    } else {
      UI.Error('portal.installFailed', 'portal.notStartedDetail',
               ['btn-portal-install', 'btn-portal-skip'], { code: number });
    }
  }
};

UI.OnClick({
  'btn-portal-run': Flow.PortalRun,
  'btn-portal-download': function () {
    Flow.Run('portal.downloading', Command.DOWNLOAD_SYS_LV);
  },
  'btn-portal-install': function () {
    Flow.Run('portal.installing', Command.INSTALL_SYS_LV, undefined,
             { detail: 'portal.installingDetail' });
  },
  'btn-portal-skip': Flow.PortalSkip
});

['SysLVRun', 'SysLVDownload', 'SysLVInstall'].forEach(function (name) {
  App.Register(name, window[name]);
});
