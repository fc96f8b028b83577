// Payloads and template variants for the export driver's tests and benchmark.
#pragma once

#include "export/export_driver.hpp"
#include "ingest/zip_reader.hpp"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <deque>
#include <functional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tq::export_fixture {

using Strings = std::vector<std::string>;

// The macro has to be defined by the build. Keep this constant above TEMPLATE_PATH, whose value is
// built from it during static initialisation.
inline const std::string RESOURCES_DIR = TQ_DEFAULT_RESOURCES_DIR;
inline const std::string TEMPLATE_PATH = RESOURCES_DIR + "/Tarjouspohja.docx";

// Builds one section in the shape the exporter reads. The empty evidence_refs array is always
// present, so tests pass just a title and paragraphs.
inline Json section(const std::string& title, const Strings& paragraphs) {
  return Json{{"title", title}, {"paragraphs", paragraphs}, {"evidence_refs", Json::array()}};
}

// Makes a work package section: number 2 with name "Tiedonkeruu" gets the title "Työpaketti 2:
// Tiedonkeruu". The paragraphs carry labels such as "Tavoite:" and "Aikataulu:", and the lines
// starting with a dash belong to "Sisältö:". The full export test expects such a section to come
// out as a table of six rows and two columns.
inline Json work_package(int number, const std::string& name, const std::string& schedule,
                         const std::string& resources) {
  return section("Työpaketti " + std::to_string(number) + ": " + name,
                 {"Tavoite: " + name + " tuottaa tilaajalle päätöksenteon pohjan.",
                  "Sisältö:", "- Aloituspalaveri ja työsuunnitelman tarkennus", "- Haastattelut ja kysely",
                  "- Analyysi ja johtopäätökset", "Tuotos: " + name + " -muistio", "Aikataulu: " + schedule,
                  "Resurssit: " + resources});
}

// A full offer: eleven chapters, five work packages, a plan, a brief and a cap.
inline Json realistic_payload(const std::string& client = "Kuopion kaupunki & Savon Liitto") {
  // The work packages stand after chapter 7 on purpose of the data's order: the export test
  // expects their tables under chapter 2.4. Chapter 7 also carries a price sentence and a bare
  // placeholder, neither of which may reach the finished document. The default client name has an
  // ampersand, so escaping is exercised too.
  Json sections = Json::array({
      section("1. Tarjouksen yhteenveto",
              {"Kelvora Group tarjoaa selvityksen kotouttamisen tilasta. Työ tuottaa ajantasaisen tilannekuvan "
               "ja toimenpidesuositukset. Selvitys valmistuu helmikuussa 2026.",
               "Tarjous perustuu tilaajan tarjouspyyntöön ja sen liitteisiin."}),
      section("2. Hankinnan kohde ja tavoitteet",
              {"Hankinnan kohteena on kotouttamisen nykytilan selvitys. Tavoitteena on tunnistaa "
               "palvelujen kehittämistarpeet."}),
      section("2.1 Tausta ja toimintaympäristö",
              {"Kotoutumislaki uudistui vuonna 2025. Kunnat vastaavat palveluista entistä laajemmin."}),
      section("2.2 Palvelun jäsennys", {"Työ jäsentyy viiteen työpakettiin, jotka etenevät vaiheittain."}),
      section("2.3 Menetelmät", {"Menetelminä käytetään haastatteluja, kyselyä ja rekisteriaineistojen analyysia.",
                                 "Tulokset validoidaan työpajassa."}),
      section("2.4 Työpakettien kokonaisuus",
              {"Työpaketit muodostavat yhtenäisen kokonaisuuden. Jokaisella paketilla on oma tuotoksensa."}),
      section("3. Lopputulokset ja tuotokset",
              {"Lopputuloksena syntyy loppuraportti ja toimenpidesuositukset. Raportti esitellään ohjausryhmälle."}),
      section("4. Aikataulu", {"Työ käynnistyy syyskuussa 2025. Työ tehdään syyskuusta 2025 helmikuuhun 2026.",
                               "Aikataulu tarkennetaan aloituspalaverissa."}),
      section("5. Henkilöstö ja resurssit",
              {"Projektia johtaa kokenut projektipäällikkö. Tiimissä on kolme asiantuntijaa."}),
      section("6. Ohjaus, raportointi ja laatu",
              {"Työtä ohjaa ohjausryhmä. Laadunvarmistus on osa jokaista vaihetta."}),
      section("7. Hinta ja muut ehdot", {"Laskutus tapahtuu kuukausittain toteutuneen työn mukaan.",
                                         "Kokonaishinta on 48 000 euroa.", "[[HINNOITTELURAKENNE]]"}),
      work_package(1, "Käynnistys", "syyskuu 2025", "-"),
      work_package(2, "Tiedonkeruu", "lokakuu–marraskuu 2025", "14 htp"),
      work_package(3, "Analyysi", "joulukuu 2025", "-"),
      work_package(4, "Työpaja", "tammikuu 2026", "-"),
      work_package(5, "Raportointi", "helmikuu 2026", "-"),
  });
  // The plan lists two of the five packages, with schedules written differently from those in the
  // sections, so the other three are described by their sections alone.
  Json plan = {{"operational_work_packages",
                Json::array({Json{{"title", "Käynnistys"}, {"schedule", "Syyskuu 2025"}},
                             Json{{"title", "Tiedonkeruu"}, {"schedule", "Lokakuu 2025 - Marraskuu 2025"}}})}};
  // The cap of 60000 differs from the 48 000 in chapter 7, which lets a test tell the two prices
  // apart. The three mandatory requirements become the three rows below the header of the
  // requirements table.
  return Json{
      {"title", "Tarjous: Selvitys kotouttamisen tilasta"},
      {"summary", "Selvitys kotouttamisen tilasta."},
      {"language", "fi"},
      {"sections", sections},
      {"document_meta",
       {{"client_name", client},
        {"document_date", "3.11.2025"},
        {"valid_until", "3.2.2026"},
        {"procurement_title", "Selvitys kotouttamisen tilasta"},
        {"language", "fi"}}},
      {"offer_plan", plan},
      {"procurement_brief", {{"mandatory_requirements", {"Toteutussuunnitelma", "Aikataulu", "Tarjoajan henkilöstö"}}}},
      {"pricing_cap_amount", 60000},
      {"review_approved", true}};
}

// The template with a nested table at the end of the body that holds the cover
// date labels (each followed by the date in three runs) and the client name:
// texts the object model does not visit, so only the package patches reach them.
inline std::string date_label_cell_xml() {
  // Splitting a date over runs means that a search for "15.5.2020" finds nothing in the XML; the
  // date can be reached through its label. The empty paragraph after the inner table is needed
  // because a table cell must end with a paragraph.
  auto run = [](const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; };
  return "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc>"
         "<w:p>" +
         run("Päivämäärä:") + "</w:p><w:p>" + run("15.5") + run(".20") + run("20") +
         "</w:p>"
         "<w:p>" +
         run("Voimassa:") + "</w:p><w:p>" + run("15.8") + run(".20") + run("20") +
         "</w:p>"
         "<w:p>" +
         run("Asiakkaan nimi") +
         "</w:p>"
         "</w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl>";
}

// Writes a copy of the template with `change` applied to its main part.
inline bool write_template_variant(const std::string& target,
                                   const std::function<std::string(std::string)>& change_document) {
  // Copies the template entry by entry and passes just the main part through change_document.
  // Gives false when the template cannot be opened or the target cannot be created, filled or
  // closed.
  auto reader = ZipReader::open(TEMPLATE_PATH);
  if (!reader) return false;
  int error = 0;
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  // libzip does not copy these bytes and reads them as late as zip_close, so they must live until
  // then. A deque keeps its elements in place as it grows; a vector would move the strings and
  // leave earlier sources pointing at old memory.
  std::deque<std::string> buffers;
  for (const std::string& name : reader->names()) {
    std::string data = reader->read(name).value_or("");
    if (name == "word/document.xml") data = change_document(std::move(data));
    buffers.push_back(std::move(data));
    zip_source_t* source = zip_source_buffer(archive, buffers.back().data(), buffers.back().size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // Dropping the archive writes nothing to the target, so a failed variant leaves no
      // half-filled package.
      zip_discard(archive);
      return false;
    }
  }
  // The entries are compressed and written here, so this result decides whether the file exists in
  // full.
  return zip_close(archive) == 0;
}

// The template with the date label table before the body's final section properties.
inline bool write_date_label_template(const std::string& target) {
  return write_template_variant(target, [](std::string xml) {
    // Searches from the end because earlier sections keep their own properties inside paragraphs,
    // and the body's come last. If none is found the text is returned unchanged and the copy still
    // succeeds.
    const std::size_t at = xml.rfind("<w:sectPr");
    if (at != std::string::npos) xml.insert(at, date_label_cell_xml());
    return xml;
  });
}

// The body as lines: "P:<text>" for paragraphs, "T:<rows>x<columns>:<first cell>" for tables.
inline Strings body_outline(DocxDocument& doc) {
  // Walks the top level of the body alone, so a nested table gets no line of its own. A table with
  // a header and three rows in two columns reads "T:4x2:" followed by its first cell.
  Strings out;
  for (const DocxElement& element : doc.body_elements()) {
    std::string_view name = element.node().name();
    if (name == "w:p") {
      out.push_back("P:" + Paragraph(&doc, element.node()).text());
    } else if (name == "w:tbl") {
      Table table(&doc, element.node());
      out.push_back("T:" + std::to_string(table.rows().size()) + "x" + std::to_string(table.column_count()) + ":" +
                    table.cell(0, 0).text());
    }
  }
  return out;
}

// Lines of the outline from the first equal to `from` (inclusive) up to the next starting with `until`.
inline Strings outline_slice(const Strings& outline, const std::string& from, const std::string& until) {
  // The start line is kept even if it begins with the end text, because the first branch takes it
  // before the end is tested. The end line is left out. Without a start line the result is empty;
  // without an end line it runs to the last line.
  Strings out;
  bool inside = false;
  for (const std::string& line : outline) {
    if (!inside && line == from)
      inside = true;
    else if (inside && line.rfind(until, 0) == 0)
      break;
    if (inside) out.push_back(line);
  }
  return out;
}

// Sets the template and the two cover directories and leaves the remaining settings at their
// defaults. Cover assets are read from the shared resources, while outputs go to the caller's
// directory.
inline OfferExportSettings settings_for(const std::string& template_path, const std::string& outputs_dir) {
  OfferExportSettings settings;
  settings.template_path = template_path;
  settings.cover_assets.resources_dir = RESOURCES_DIR;
  settings.cover_assets.outputs_dir = outputs_dir;
  return settings;
}

}  // namespace tq::export_fixture
