/*
 * Holds a compile-time table of translated dialog texts and a lookup that walks GLib's ordered
 * language names against it. The lookup returns a reference to a table row, so callers free
 * nothing and the strings stay valid for the whole run. MainWindow::give_up_page fetches a row
 * each time it builds its dialog and hands the strings to GTK.
 */
#pragma once

#include <glib.h>

#include <array>
#include <string_view>

namespace corvalen::gui {

// The texts of the window's own dialog after its page ended too often, in the
// page's languages; the desktop's language picks one, English otherwise.
struct GiveUpTexts {
    // Must be exactly two letters: the lookup tests the character at index 2 as the separator
    // after it.
    std::string_view language;
    const char* title;
    const char* detail;
    // The underscore marks the next letter as the button's keyboard mnemonic, so each label needs
    // just one.
    const char* reload;
};

// English must stay first, since the lookup falls back to the front row. The array size has to
// grow with each added language.
inline constexpr std::array<GiveUpTexts, 7> kGiveUpTexts = {{
    {"en", "The window's page stopped unexpectedly too often and was not reloaded on its own.",
     "Reload it to see the results of your encryptions and decryptions: a generated password is shown only there. "
     "They are kept until the page shows them; closing the window loses them.",
     "_Reload page"},
    {"fr", "La page de la fenêtre s’est arrêtée de façon inattendue trop souvent et n’a pas été rechargée.",
     "Rechargez-la pour voir les résultats de vos chiffrements et déchiffrements : un mot de passe généré n’est "
     "affiché que là. Ils sont conservés jusqu’à ce que la page les affiche ; fermer la fenêtre les fait perdre.",
     "_Recharger la page"},
    {"de", "Die Seite des Fensters wurde zu oft unerwartet beendet und nicht neu geladen.",
     "Laden Sie sie neu, um die Ergebnisse Ihrer Verschlüsselungen und Entschlüsselungen zu sehen: Ein erzeugtes "
     "Passwort wird nur dort angezeigt. Sie bleiben erhalten, bis die Seite sie anzeigt; wenn Sie das Fenster "
     "schließen, gehen sie verloren.",
     "Seite _neu laden"},
    {"nl", "De pagina van het venster is te vaak onverwacht gestopt en is niet opnieuw geladen.",
     "Laad de pagina opnieuw om de resultaten van je versleutelingen en ontsleutelingen te zien: een gegenereerd "
     "wachtwoord wordt alleen daar getoond. Ze blijven bewaard tot de pagina ze toont; als je het venster sluit, "
     "gaan ze verloren.",
     "Pagina _opnieuw laden"},
    {"es", "La página de la ventana se detuvo de forma inesperada demasiadas veces y no se ha vuelto a cargar.",
     "Vuelve a cargarla para ver los resultados de tus cifrados y descifrados: una contraseña generada solo se "
     "muestra allí. Se conservan hasta que la página los muestre; si cierras la ventana, se pierden.",
     "_Volver a cargar la página"},
    {"pt", "A página da janela parou inesperadamente vezes demais e não foi recarregada.",
     "Recarregue a página para ver os resultados das suas criptografias e descriptografias: uma senha gerada só "
     "aparece lá. Eles ficam guardados até a página mostrá-los; fechar a janela faz com que se percam.",
     "_Recarregar página"},
    {"it", "La pagina della finestra si è interrotta inaspettatamente troppe volte e non è stata ricaricata.",
     "Ricaricala per vedere i risultati delle tue cifrature e decifrature: una password generata viene mostrata "
     "solo lì. Restano conservati finché la pagina non li mostra; chiudendo la finestra vanno persi.",
     "_Ricarica la pagina"},
}};

// The first of the desktop's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG)
// that the dialog speaks.
inline const GiveUpTexts& give_up_texts() {
    // GLib owns this null-terminated list, which runs from most to least preferred.
    for (const char* const* name = g_get_language_names(); *name; ++name) {
        const std::string_view code(*name);
        // "de_AT.UTF-8" picks German because '_' follows "de", while a three-letter code such as
        // "deu" matches no row. The size test keeps index 2 in range.
        for (const auto& texts : kGiveUpTexts)
            if (code == texts.language || (code.starts_with(texts.language) && code.size() > 2 &&
                                           (code[2] == '_' || code[2] == '.' || code[2] == '@')))
                return texts;
        // The C locale means untranslated text, so languages listed after it are not considered.
        if (code == "C" || code == "POSIX") break;
    }
    // Reached when the list names C or POSIX before a language in the table, or runs out.
    return kGiveUpTexts.front();
}

}  // namespace corvalen::gui
