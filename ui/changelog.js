// What changed in each launcher version, newest first. The page shows `ru`;
// the running version needs an entry of its own for the dialog to open by
// itself after an update.

export const changelog = {
  ru: [
    {
      version: "0.2.3",
      date: "2026-10-06",
      items: [
        "Сервер сборки на главной — как в игре: статус, лица игроков в сети и время перезапуска с обратным отсчётом в последние пять минут",
        "Лаунчер прячется, когда игра запущена; в настройках можно выбрать: оставить его открытым, скрыть или закрыть вместе с игрой",
        "В Linux у игры своя строка в микшере громкости с названием лаунчера, а не общая «java»",
      ],
    },
    {
      version: "0.2.2",
      date: "2026-10-05",
      items: ["Меньше подтормаживаний в игре: сборщик мусора настроен на короткие паузы"],
    },
    {
      version: "0.2.1",
      date: "2026-10-04",
      items: [
        "Новая иконка лаунчера",
        "Окно «Что нового»: показывается после обновления и открывается из настроек",
      ],
    },
    {
      version: "0.2.0",
      date: "2026-10-04",
      items: [
        "Вход, регистрация, сброс пароля и вход через Google",
        "Установка Java, Minecraft, NeoForge и файлов сервера",
        "Выбор сборки и скины с 3D-просмотром",
        "Лаунчер обновляет себя сам",
      ],
    },
  ],
  en: [
    {
      version: "0.2.3",
      date: "2026-10-06",
      items: [
        "The pack's game server on the home page, as in the game: status, faces of the players online, and the restart time with a countdown in the last five minutes",
        "The launcher hides once the game has started; a setting chooses between keeping it open, hiding it, and closing it with the game",
        "On Linux the game has a volume mixer entry of its own, named after the launcher, instead of sharing the one of \"java\"",
      ],
    },
    {
      version: "0.2.2",
      date: "2026-10-05",
      items: ["Fewer stutters in the game: garbage collector settings tuned for short pauses"],
    },
    {
      version: "0.2.1",
      date: "2026-10-04",
      items: [
        "A new launcher icon",
        "The \"What's new\" window: shown after an update and opened from the settings",
      ],
    },
    {
      version: "0.2.0",
      date: "2026-10-04",
      items: [
        "Sign-in, registration, password reset and Google sign-in",
        "Installation of Java, Minecraft, NeoForge and the server's files",
        "The pack picker and skins with a 3D preview",
        "The launcher updates itself",
      ],
    },
  ],
};
