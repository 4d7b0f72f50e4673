// Game start and the full image: the game step, the login, a coming update fetched from the
// game step, and the full game's download and installation.

// The game step: the payment module's update first, then the play screen.
Flow.Prepare = function () {
  Flow.mode = '';
  Flow.Run('game.preparing', Command.GAME_SET_READY);
};
Flow.FocusLogin = function () {
  (UI.el('login-name').value ? UI.el('login-password') : UI.el('login-name')).focus();
};
Flow.Play = function () {
  var login = UI.el('login-name').value.trim();
  var password = UI.el('login-password').value;
  if (!login || !password) {
    UI.el('detail').textContent = T('login.missing');
    (login ? UI.el('login-password') : UI.el('login-name')).focus();
    return;
  }
  if (login.indexOf('<=>') >= 0) {
    UI.el('detail').textContent = T('login.badName');
    UI.el('login-name').focus();
    return;
  }
  UI.el('login-password').value = '';
  App.Send(Command.LOGIN, login);
  Flow.Run('game.starting', Command.GAME_RUN, login + '<=>' + password);
};
// The play screen's main action is the login form: Enter in it starts the game.
Flow.GameScreen = function (detail) {
  UI.Rest({ headline: 'game.ready', detail: detail || 'game.readyDetail', login: true,
            buttons: ['btn-start', 'btn-future', 'btn-full-install', 'btn-back'] });
};

var Game = {
  OnEpayCheck: function (authKeyLength) {
    Flow.authKeyLength = Units.Number(authKeyLength);
    App.Next(Command.GAME_START_EPAY_AUTOUPDATE);
  },
  // With an auth key from the command line the game needs no login.
  OnReady: function (authKeyLength) {
    Flow.authKeyLength = Units.Number(authKeyLength);
    if (Flow.authKeyLength > 0) {
      Flow.Run('game.starting', Command.GAME_RUN, '');
      return;
    }
    Flow.GameScreen();
  },
  OnPreRun: function () {
    UI.Show({ headline: 'game.starting', detail: 'game.preRun', busy: true });
  },
  OnRun: function () {
    UI.Rest({ headline: 'game.running', detail: 'game.runningDetail', kind: 'good',
              buttons: ['btn-future', 'btn-full-install', 'btn-check'] });
  },
  OnStartError: function (code) {
    var number = Units.Number(code);
    var detail = number === -200 ? 'game.startErrorPlugin'
        : number === -1 ? 'game.startErrorEnded' : 'game.startErrorDetail';
    UI.Error('game.startError', detail, ['btn-play', 'btn-full-check'], { code: number });
  },
  OnLvConnectFail: function () { UI.LogKey('game.lvConnectFail'); },
  OnLvConnectionLost: function () { UI.LogKey('game.lvConnectionLost'); },
  OnDownloading: function (value, count) {
    UI.LogKey('game.downloading', { value: String(value).substring(0, 32) });
  },
  OnDownloadingFinished: function () { UI.LogKey('game.downloadingFinished'); },
  ExitGame: function () {
    Flow.mode = '';
    Flow.Ready('game.fullInstalled');
  },
  // With "missing" and a file: the full image lacks it, and no retry brings it.
  FullInstallationFailed: function (reason, file) {
    if (reason === 'missing') {
      UI.Error('game.fullFailed', 'game.fullMissing', ['btn-back'], { items: [String(file)] });
      return;
    }
    UI.Error('game.fullFailed', 'game.fullFailedDetail', ['btn-full-finish', 'btn-back']);
  }
};

UI.OnClick({
  'btn-play': Flow.Prepare,
  'btn-start': Flow.Play,
  'btn-future': function () { Flow.Run('future.asking', Command.PATCHES_REQUEST_FUTURE); },
  'btn-full-install': function () {
    Flow.mode = 'full';
    Flow.Run('game.fullRequest', Command.FULL_DOWNLOAD);
  },
  'btn-full-finish': function () {
    Flow.Run('game.fullInstalling', Command.FULL_DOWNLOADED, undefined, { noCancel: true });
  }
});

App.Register('Game', Game);
